// The tool's wipe of a secret text: the library's own routine.
#include <string>

#include "crypto/secure.h"
#include "pin.h"

namespace zul_tool {

void WipeString(std::string* s) {
  // Every byte the string owns, the terminator's place included.
  zul::Wipe(&(*s)[0], s->capacity() + 1);
  s->clear();
}

}  // namespace zul_tool
