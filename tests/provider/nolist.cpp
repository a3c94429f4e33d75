// A module that loads like a provider but exports no C_GetFunctionList.
// SP_EXPORT comes from the build: the platform's export decoration.
#ifndef SP_EXPORT
#define SP_EXPORT
#endif

extern "C" SP_EXPORT int NotAProvider(void) { return 1; }
