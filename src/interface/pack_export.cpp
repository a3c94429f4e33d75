// ZUL_AppPackData: data packing under the build's key-derivation value.
#include "ROZEDORIVez.h"
#include "interface/pack.h"

extern "C" ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppPackData(const uint8_t* data, uint32_t data_length,
                                                        char* out, uint32_t* out_length) noexcept {
  return zul::PackData(zul::PackKeyValue(), data, data_length, out, out_length);
}
