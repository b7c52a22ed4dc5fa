/*
 * Fills the record that describes one plugin library to the FFGL layer: names, version, thumbnail
 * and the function that creates instances. The kind picks one of two sets of values, and the
 * factory chosen here fixes which Player subclass gets built.
 */
#include "shell/identity.h"

#include <cstring>
#include <new>

#include "render/gl_resources.h"
#include "shell/player.h"
#include "shell/thumbnail.h"

namespace quirra {
namespace {

// An allocation failure anywhere in construction becomes a failed create.
template <typename Instance>
CFFGLPlugin* createInstance() {
    // The Player constructor rethrows when it cannot register with the worker, so that failure
    // ends here as a null instance too.
    try {
        return new Instance();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

ffgl::PluginRegistration makeRegistration(int kind) {
    const bool folder = kind == kKindFolder;
    const char* name = folder ? "Quirra Slides" : "Quirra PDF";
    ffgl::PluginRegistration r{};
    r.info.APIMajorVersion = 2;
    r.info.APIMinorVersion = 3;
    // Exactly four bytes are copied, with no terminator.
    std::memcpy(r.info.uniqueId, folder ? "QRLF" : "QRLA", 4);
    std::memset(r.info.name, 0, sizeof r.info.name);
    // The copy leaves out the terminator and has no bound of its own: the name must fit the field,
    // and the zero fill above pads the rest.
    std::memcpy(r.info.name, name, std::strlen(name));
    r.info.pluginType = ffgl::kPluginTypeSource;
    r.extended.pluginMajor = QUIRRA_VERSION_MAJOR;
    r.extended.pluginMinor = QUIRRA_VERSION_MINOR;
    r.extended.description =
        folder ? "Play a folder of pictures in Resolume as slides: JPG PNG BMP GIF TGA PSD WEBP JFIF, name/date/shuffle order, "
                 "folder watching, transitions, auto play, BPM."
               : "Play PDF pages in Resolume: Prev/Next/Page, transitions, auto play, BPM, two-page and scroll layouts.";
    r.extended.about = folder ? "Quirra Slides " QUIRRA_VERSION_TEXT " by the Quirra developers"
                              : "Quirra PDF " QUIRRA_VERSION_TEXT " by the Quirra developers";
    r.extended.extendedDataSize = 0;
    r.extended.extendedDataBlock = nullptr;
    r.factory = folder ? &createInstance<FolderPlugin> : &createInstance<PdfPlugin>;
    r.glLoader = &loadGlEntryPoints;
    r.thumbnail = folder ? kSlidesThumbnailPixels : kThumbnailPixels;
    r.thumbnailWidth = kThumbnailWidth;
    r.thumbnailHeight = kThumbnailHeight;
    return r;
}

}  // namespace quirra
