// The version record, and the icon IDR_MAINFRAME made from the PNG images in res/icons.
#include "platform/afx/ui/resources.h"
#include "res/resource.h"

// Defined by the file the build generates from res/icons.
extern const afx::IconImage kMainFrameImages[];
extern const int kMainFrameImageCount;

namespace {

// The numbers are the project's version, set in the top CMakeLists.txt.
constexpr WORD kMajor = SW_VERSION_MAJOR, kMinor = SW_VERSION_MINOR, kPatch = SW_VERSION_PATCH;

const afx::VersionInfo kVersion = {
    {kMajor, kMinor, kPatch, 0},
    {kMajor, kMinor, kPatch, 0},
    u"Quenlor Stripewright",
    u"Quenlor Stripewright",
    "stripewright",
};

const afx::IconResource kMainFrame = {IDR_MAINFRAME, kMainFrameImages, kMainFrameImageCount};

[[maybe_unused]] const bool kRegistered =
    (afx::register_version_info(kVersion), afx::register_icon(kMainFrame), true);

} // namespace
