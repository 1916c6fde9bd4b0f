#pragma once

#include <cstdlib>
#include <string>

namespace morvekhosts
{
// A product the tests use: the build folder's by default, or another copy of it (an installed or
// packaged tree) named by an environment variable, so that the same tests check that copy.
inline std::string artefactPath (const char* overridingVariable, const char* builtPath)
{
    const char* overriding = std::getenv (overridingVariable);
    return overriding != nullptr && *overriding != '\0' ? overriding : builtPath;
}

#ifdef MORVEK_VST3_BUNDLE_PATH
inline std::string vst3BundlePath()
{
    return artefactPath ("MORVEK_VST3_BUNDLE", MORVEK_VST3_BUNDLE_PATH);
}
#endif

#ifdef MORVEK_LV2_BUNDLE_PATH
inline std::string lv2BundlePath()
{
    return artefactPath ("MORVEK_LV2_BUNDLE", MORVEK_LV2_BUNDLE_PATH);
}
#endif

#ifdef MORVEK_RENDER_PATH
inline std::string renderPath()
{
    return artefactPath ("MORVEK_RENDER", MORVEK_RENDER_PATH);
}
#endif
} // namespace morvekhosts
