/*
 * Translates between certificate item numbers and their readable names, and tells which answers
 * are bytes. Two constant tables hold the data: one for items that answer with bytes or text, one
 * for items that answer with a number alone. The lookups scan them from the start, and nothing
 * here changes them, so calls may come in any order. An item in the second table is not found by
 * name through the first, so a caller that wants to explain such a name has to ask for it
 * separately.
 */
#include "items.h"

#include <cstring>
#include <string>

#include "text.h"

namespace zul_tool {

// The scans run until the null name, so that last row must stay last; a row after it would be
// invisible. Numbers may have gaps, since the lookups compare values and do not index by position.
// Names must stay distinct, because the first match is taken. The row order is also the order in
// which the items command prints them.
const ItemName kItemNames[] = {
    {1, "serial", false, nullptr},
    {2, "signature-algorithm", false, nullptr},
    {3, "signature-algorithm.again", false, "the same answer as item 2"},
    {5, "issuer.c", false, nullptr},
    {6, "issuer.o", false, nullptr},
    {7, "issuer.ou", false, "every unit, joined by ||"},
    {8, "issuer.st", false, nullptr},
    {9, "issuer.cn", false, nullptr},
    {10, "issuer.l", false, nullptr},
    {11, "issuer.title", false, nullptr},
    {12, "issuer.surname", false, nullptr},
    {13, "issuer.givenname", false, nullptr},
    {15, "issuer.email", false, nullptr},
    {16, "issuer.postaladdress", false, nullptr},
    {17, "issuer.pobox", false, nullptr},
    {18, "issuer.postalcode", false, nullptr},
    {19, "issuer.telephone", false, nullptr},
    {20, "issuer.telex", false, nullptr},
    {21, "not-before", false, "YYYYMMDDHHMMSS"},
    {22, "not-after", false, "YYYYMMDDHHMMSS"},
    {23, "subject.c", false, nullptr},
    {24, "subject.o", false, nullptr},
    {25, "subject.ou", false, "the first unit"},
    {26, "subject.st", false, nullptr},
    {27, "subject.cn", false, nullptr},
    {28, "subject.l", false, nullptr},
    {29, "subject.title", false, nullptr},
    {30, "subject.surname", false, nullptr},
    {31, "subject.givenname", false, nullptr},
    {33, "subject.email", false, "or the alternative name's e-mail address"},
    {34, "subject.postaladdress", false, nullptr},
    {35, "subject.pobox", false, nullptr},
    {36, "subject.postalcode", false, nullptr},
    {37, "subject.telephone", false, nullptr},
    {38, "subject.telex", false, nullptr},
    {39, "public-key", true, "DER; for RSA the RSAPublicKey"},
    {40, "public-key.again", true, "the same answer as item 39"},
    {41, "issuer-unique-id", true, nullptr},
    {42, "subject-unique-id", true, nullptr},
    {43, "san.email", false, "or the subject's e-mail address"},
    {45, "crl-distribution-point", false, "the first point"},
    {52, "1.3.6.1.4.1.5315.100.5.1", false, nullptr},
    {53, "1.3.6.1.4.1.5315.100.5.2", false, nullptr},
    {54, "1.3.6.1.4.1.5315.100.5.3", false, nullptr},
    {55, "1.3.6.1.4.1.5315.100.2.3", false, nullptr},
    {57, "1.3.6.1.4.1.5315.100.2.4", false, nullptr},
    {58, "san.dns", false, "every name, joined by ;"},
    {59, "san.ip", true, "or extension 1.3.6.1.4.1.5315.100.5.5"},
    {60, "1.3.6.1.4.1.5315.100.5.6", false, nullptr},
    {69, "1.3.6.1.4.1.5315.100.5.8", false, nullptr},
    {70, "device-number", false, "extension 1.3.6.1.4.1.5315.100.5.9"},
    {71, "1.3.6.1.4.1.5315.100.5.11", false, nullptr},
    {72, "1.3.6.1.4.1.5315.100.5.12", false, nullptr},
    {74, "1.3.6.1.4.1.5315.100.2.1", false, nullptr},
    {75, "authority-key-id", true, "1 to 20 bytes"},
    {76, "subject-key-id", true, "1 to 20 bytes"},
    {77, "ocsp", false, "the first responder"},
    {78, "ocsp.last", false, "the last of the later responders"},
    {79, "crl-distribution-point.last", false, "the last of the later points"},
    {81, "1.2.86.11.7.1", false, nullptr},
    {82, "1.2.86.11.7.2", false, nullptr},
    {83, "1.2.86.11.7.3", false, nullptr},
    {84, "1.2.86.11.7.4", false, nullptr},
    {85, "1.2.86.11.7.5", false, nullptr},
    {88, "subject.serialnumber", false, nullptr},
    {89, "subject.description", false, nullptr},
    {100, "2.16.840.1.113731.9", false, nullptr},
    {101, "2.16.840.1.113731.10", false, nullptr},
    {102, "2.16.840.1.113731.11", false, nullptr},
    {103, "2.16.840.1.113731.14", false, nullptr},
    {104, "2.16.840.1.113731.15", false, nullptr},
    {105, "2.16.840.1.113731.16", false, nullptr},
    {106, "2.16.840.1.113731.17", false, nullptr},
    {107, "2.16.840.1.113731.22", false, nullptr},
    {108, "2.16.840.1.113731.23", false, nullptr},
    {109, "2.16.840.1.113731.24", false, nullptr},
    {110, "2.16.840.1.113731.25", false, nullptr},
    {111, "2.16.840.1.113731.29", false, nullptr},
    {112, "san.uri", false, "or a 10-byte other name's value"},
    {113, "ian.email", false, nullptr},
    {114, "ian.uri", false, nullptr},
    {116, "san.othername", true, "an other name with a 9-byte type"},
    {118, "subject.generationqualifier", false, nullptr},
    {119, "issuer.generationqualifier", false, nullptr},
    {131, "1.2.86.11.7.9", false, nullptr},
    {132, "1.2.86.11.7.11", false, nullptr},
    {141, "1.2.156.10260.4.1.1", false, "type digit and number"},
    {142, "1.2.156.10260.4.1.2", false, nullptr},
    {143, "1.2.156.10260.4.1.4", false, nullptr},
    {144, "1.2.156.10260.4.1.3", false, nullptr},
    {145, "1.2.156.10260.4.1.5", false, nullptr},
    {230, "1.2.156.10260.4.1.1.type", false, "the type digit"},
    {231, "1.2.156.10260.4.1.1.number", false, "the number"},
    {0, nullptr, false, nullptr},
};

namespace {

// Answered by a number alone, which ZUL_GetCertInfo drops.
const ItemName kNumberOnly[] = {
    {0, "version", false, nullptr},
    {44, "key-usage", false, nullptr},
    {73, "private-number", false, nullptr},
    {80, "ca", false, nullptr},
    {86, "netscape-cert-type", false, nullptr},
};

// Tests the name and not the number for the end, so item 0 gives null instead of the closing row.
// Expects a bare item number without mode bits.
const ItemName* Find(uint32_t item) {
  for (const ItemName* n = kItemNames; n->name != nullptr; ++n) {
    if (n->item == item) return n;
  }
  return nullptr;
}

}  // namespace

// Names are tried first, and whatever matches none is handed to ParseNumber. A number is not
// checked against the table, so true does not mean that the item has a row: this is how the
// subject's single units, from 220 on, can be asked for. The comparison is exact, including case.
bool LookUpItem(const char* text, uint32_t* item) {
  for (const ItemName* n = kItemNames; n->name != nullptr; ++n) {
    if (std::strcmp(n->name, text) == 0) {
      *item = n->item;
      // The row's number is already stored, so text that is a name never reaches the number
      // parser.
      return true;
    }
  }
  return ParseNumber(text, item);
}

// Does not strip mode bits: 27 gives subject.cn, but 27 with 0x400 added is 1051 and gives null.
// Callers pass the plain number.
const char* ItemNameOf(uint32_t item) {
  const ItemName* n = Find(item);
  return n != nullptr ? n->name : nullptr;
}

// False for an item without a row, so such an answer is treated as text.
bool ItemIsBinary(uint32_t item) {
  // The low ten bits are the item; the bits above them select the form of the answer. For 39 with
  // 0x400 set, 0x427 & 0x3FF is 0x27, which is 39 again, so the row is still found.
  const ItemName* n = Find(item & 0x3FF);
  return n != nullptr && n->binary;
}

// Works on the number, after a text has been resolved; IsNumberOnlyName works on the text itself.
const char* NumberOnlyItem(uint32_t item) {
  for (const ItemName& n : kNumberOnly) {
    // Masked as in ItemIsBinary, so 44 is recognised with or without mode bits. Item 0 is a real
    // entry here, so this table has no closing row and is walked by its size.
    if (n.item == (item & 0x3FF)) return n.name;
  }
  return nullptr;
}

// Needed beside LookUpItem because these names are not in the main table: "ca" would fail there as
// unknown, while here it yields 80. `item` is left untouched when nothing matches.
bool IsNumberOnlyName(const char* text, uint32_t* item) {
  for (const ItemName& n : kNumberOnly) {
    if (std::strcmp(n.name, text) == 0) {
      *item = n.item;
      return true;
    }
  }
  return false;
}

}  // namespace zul_tool
