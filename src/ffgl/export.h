// Symbol visibility of the two entry points the host looks up by name.
#pragma once

#if defined(_WIN32)
#define FFGL_EXPORT extern "C" __declspec(dllexport)
#else
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#endif
