// The library's registration at load time. Quirra PDF: PDF pages as slides; each plugin library is
// built from the shared code plus exactly one of these files.
#include "shell/identity.h"
#include "shell/params.h"

namespace quirra {
namespace {

struct Registrar {
    Registrar() { ffgl::registerPlugin(makeRegistration(kKindPdf)); }
} registrar;

}  // namespace
}  // namespace quirra
