#include "tool/entry.h"

int main(int argc, char** argv) { return novat::run_entry(argc, argv); }
