// A library built from the plugin's own platform sources, so platform_check.exe can see what
// moduleFolder and pinModule do from inside a DLL that lives in another folder.
#include <string>

#include "doc/platform.h"

extern "C" __declspec(dllexport) const char* probeModuleFolder() {
    static std::string folder;
    folder = quirra::moduleFolder();
    return folder.c_str();
}

extern "C" __declspec(dllexport) void probePin() { quirra::pinModule(); }
