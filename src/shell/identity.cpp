// The plugin's identity as the host sees it, registered with the FFGL layer at load time.
#include <cstring>
#include <new>

#include "ffgl/plugin.h"
#include "render/gl_resources.h"
#include "shell/player.h"
#include "shell/thumbnail.h"

namespace quirra {
namespace {

CFFGLPlugin* createPdfInstance() {
    // An allocation failure anywhere in construction becomes a failed create.
    try {
        return new PdfPlugin();
    } catch (...) {
        return nullptr;
    }
}

ffgl::PluginRegistration makeRegistration() {
    ffgl::PluginRegistration r{};
    r.info.APIMajorVersion = 2;
    r.info.APIMinorVersion = 3;
    std::memcpy(r.info.uniqueId, "QRLA", 4);
    std::memset(r.info.name, 0, sizeof r.info.name);
    std::memcpy(r.info.name, "Quirra PDF", 10);
    r.info.pluginType = ffgl::kPluginTypeSource;
    r.extended.pluginMajor = QUIRRA_VERSION_MAJOR;
    r.extended.pluginMinor = QUIRRA_VERSION_MINOR;
    r.extended.description =
        "Play PDF pages in Resolume: Prev/Next/Page, transitions, auto play, BPM, two-page and scroll layouts.";
    r.extended.about = "Quirra PDF " QUIRRA_VERSION_TEXT " by the Quirra developers";
    r.extended.extendedDataSize = 0;
    r.extended.extendedDataBlock = nullptr;
    r.factory = &createPdfInstance;
    r.glLoader = &loadGlEntryPoints;
    r.thumbnail = kThumbnailPixels;
    r.thumbnailWidth = kThumbnailWidth;
    r.thumbnailHeight = kThumbnailHeight;
    return r;
}

struct Registrar {
    Registrar() { ffgl::registerPlugin(makeRegistration()); }
} registrar;

}  // namespace
}  // namespace quirra
