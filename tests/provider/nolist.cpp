// A module that loads like a provider but exports no C_GetFunctionList.
extern "C" {
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int NotAProvider(void) { return 1; }
}
