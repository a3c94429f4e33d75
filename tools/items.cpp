#include "items.h"

#include <cstdlib>
#include <cstring>

namespace zul_tool {

const ItemName kItemNames[] = {
    {0, "version", false},
    {1, "serial", false},
    {2, "signature-algorithm", false},
    {5, "issuer.c", false},
    {6, "issuer.o", false},
    {7, "issuer.ou", false},
    {8, "issuer.st", false},
    {9, "issuer.cn", false},
    {10, "issuer.l", false},
    {11, "issuer.title", false},
    {12, "issuer.surname", false},
    {13, "issuer.givenname", false},
    {15, "issuer.email", false},
    {16, "issuer.postaladdress", false},
    {17, "issuer.pobox", false},
    {18, "issuer.postalcode", false},
    {19, "issuer.telephone", false},
    {20, "issuer.telex", false},
    {21, "not-before", false},
    {22, "not-after", false},
    {23, "subject.c", false},
    {24, "subject.o", false},
    {25, "subject.ou", false},
    {26, "subject.st", false},
    {27, "subject.cn", false},
    {28, "subject.l", false},
    {29, "subject.title", false},
    {30, "subject.surname", false},
    {31, "subject.givenname", false},
    {33, "subject.email", false},
    {34, "subject.postaladdress", false},
    {35, "subject.pobox", false},
    {36, "subject.postalcode", false},
    {37, "subject.telephone", false},
    {38, "subject.telex", false},
    {39, "public-key", true},
    {41, "issuer-unique-id", true},
    {42, "subject-unique-id", true},
    {43, "san.email", false},
    {44, "key-usage", false},
    {45, "crl-distribution-point", false},
    {58, "san.dns", false},
    {59, "san.ip", true},
    {70, "device-number", false},
    {73, "private-number", false},
    {75, "authority-key-id", true},
    {76, "subject-key-id", true},
    {77, "ocsp", false},
    {78, "ocsp.last", false},
    {79, "crl-distribution-point.last", false},
    {80, "ca", false},
    {86, "netscape-cert-type", false},
    {88, "subject.serialnumber", false},
    {89, "subject.description", false},
    {112, "san.uri", false},
    {113, "ian.email", false},
    {114, "ian.uri", false},
    {116, "san.othername", true},
    {118, "subject.generationqualifier", false},
    {119, "issuer.generationqualifier", false},
    {0, nullptr, false},
};

bool LookUpItem(const char* text, uint32_t* item) {
  for (const ItemName* n = kItemNames; n->name != nullptr; ++n) {
    if (std::strcmp(n->name, text) == 0) {
      *item = n->item;
      return true;
    }
  }
  if (*text == '\0') return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFul) return false;
  *item = static_cast<uint32_t>(v);
  return true;
}

const char* ItemNameOf(uint32_t item) {
  for (const ItemName* n = kItemNames; n->name != nullptr; ++n) {
    if (n->item == item) return n->name;
  }
  return nullptr;
}

bool ItemIsBinary(uint32_t item) {
  for (const ItemName* n = kItemNames; n->name != nullptr; ++n) {
    if (n->item == (item & 0x3FF)) return n->binary;
  }
  return item == 40;  // a second copy of the public key
}

}  // namespace zul_tool
