/*
 * Gives minimal bodies for the manifest functions: a primitive wraps its text, the time and output
 * functions return empty values, and reading always fails.
 */
#include "core/build_manifest.h"

namespace novat {

Primitive primitive_from_text(std::string_view text) { return Primitive{std::string(text)}; }
UtcTime utc_now() { return {}; }
std::string format_generated_at(UtcTime) { return {}; }
std::string write_signed_manifest(const BuildManifest&) { return {}; }
Result<BuildManifest> read_build_manifest(std::string_view) { return fail("manifest reading is not available in this build yet"); }

}  // namespace novat
