#include "items.h"

#include <cstring>
#include <string>

#include "ROZEDORIVez.h"
#include "text.h"

namespace zul_tool {

const ItemName kItemNames[] = {
    {ZUL_ITEM_SERIAL, "serial", false, nullptr},
    {ZUL_ITEM_SIGNATURE_ALGORITHM, "signature-algorithm", false, nullptr},
    {ZUL_ITEM_SIGNATURE_ALGORITHM_AGAIN, "signature-algorithm.again", false,
     "the same answer as item 2"},
    {ZUL_ITEM_ISSUER_C, "issuer.c", false, nullptr},
    {ZUL_ITEM_ISSUER_O, "issuer.o", false, nullptr},
    {ZUL_ITEM_ISSUER_OU, "issuer.ou", false, "every unit, joined by ||"},
    {ZUL_ITEM_ISSUER_ST, "issuer.st", false, nullptr},
    {ZUL_ITEM_ISSUER_CN, "issuer.cn", false, nullptr},
    {ZUL_ITEM_ISSUER_L, "issuer.l", false, nullptr},
    {ZUL_ITEM_ISSUER_TITLE, "issuer.title", false, nullptr},
    {ZUL_ITEM_ISSUER_SURNAME, "issuer.surname", false, nullptr},
    {ZUL_ITEM_ISSUER_GIVENNAME, "issuer.givenname", false, nullptr},
    {ZUL_ITEM_ISSUER_EMAIL, "issuer.email", false, nullptr},
    {ZUL_ITEM_ISSUER_POSTALADDRESS, "issuer.postaladdress", false, nullptr},
    {ZUL_ITEM_ISSUER_POBOX, "issuer.pobox", false, nullptr},
    {ZUL_ITEM_ISSUER_POSTALCODE, "issuer.postalcode", false, nullptr},
    {ZUL_ITEM_ISSUER_TELEPHONE, "issuer.telephone", false, nullptr},
    {ZUL_ITEM_ISSUER_TELEX, "issuer.telex", false, nullptr},
    {ZUL_ITEM_NOT_BEFORE, "not-before", false, "YYYYMMDDHHMMSS"},
    {ZUL_ITEM_NOT_AFTER, "not-after", false, "YYYYMMDDHHMMSS"},
    {ZUL_ITEM_SUBJECT_C, "subject.c", false, nullptr},
    {ZUL_ITEM_SUBJECT_O, "subject.o", false, nullptr},
    {ZUL_ITEM_SUBJECT_OU, "subject.ou", false, "the first unit"},
    {ZUL_ITEM_SUBJECT_ST, "subject.st", false, nullptr},
    {ZUL_ITEM_SUBJECT_CN, "subject.cn", false, nullptr},
    {ZUL_ITEM_SUBJECT_L, "subject.l", false, nullptr},
    {ZUL_ITEM_SUBJECT_TITLE, "subject.title", false, nullptr},
    {ZUL_ITEM_SUBJECT_SURNAME, "subject.surname", false, nullptr},
    {ZUL_ITEM_SUBJECT_GIVENNAME, "subject.givenname", false, nullptr},
    {ZUL_ITEM_SUBJECT_EMAIL, "subject.email", false, "or the alternative name's e-mail address"},
    {ZUL_ITEM_SUBJECT_POSTALADDRESS, "subject.postaladdress", false, nullptr},
    {ZUL_ITEM_SUBJECT_POBOX, "subject.pobox", false, nullptr},
    {ZUL_ITEM_SUBJECT_POSTALCODE, "subject.postalcode", false, nullptr},
    {ZUL_ITEM_SUBJECT_TELEPHONE, "subject.telephone", false, nullptr},
    {ZUL_ITEM_SUBJECT_TELEX, "subject.telex", false, nullptr},
    {ZUL_ITEM_PUBLIC_KEY, "public-key", true, "DER; for RSA the RSAPublicKey"},
    {ZUL_ITEM_PUBLIC_KEY_AGAIN, "public-key.again", true, "the same answer as item 39"},
    {ZUL_ITEM_ISSUER_UNIQUE_ID, "issuer-unique-id", true, nullptr},
    {ZUL_ITEM_SUBJECT_UNIQUE_ID, "subject-unique-id", true, nullptr},
    {ZUL_ITEM_SAN_EMAIL, "san.email", false, "or the subject's e-mail address"},
    {ZUL_ITEM_CRL_DISTRIBUTION_POINT, "crl-distribution-point", false, "the first point"},
    {ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_1, "1.3.6.1.4.1.5315.100.5.1", false, nullptr},
    {ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_2, "1.3.6.1.4.1.5315.100.5.2", false, nullptr},
    {ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_3, "1.3.6.1.4.1.5315.100.5.3", false, nullptr},
    {ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_2_3, "1.3.6.1.4.1.5315.100.2.3", false, nullptr},
    {ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_2_4, "1.3.6.1.4.1.5315.100.2.4", false, nullptr},
    {ZUL_ITEM_SAN_DNS, "san.dns", false, "every name, joined by ;"},
    {ZUL_ITEM_SAN_IP, "san.ip", true, "or extension 1.3.6.1.4.1.5315.100.5.5"},
    {ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_6, "1.3.6.1.4.1.5315.100.5.6", false, nullptr},
    {ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_8, "1.3.6.1.4.1.5315.100.5.8", false, nullptr},
    {ZUL_ITEM_DEVICE_NUMBER, "device-number", false, "extension 1.3.6.1.4.1.5315.100.5.9"},
    {ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_11, "1.3.6.1.4.1.5315.100.5.11", false, nullptr},
    {ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_12, "1.3.6.1.4.1.5315.100.5.12", false, nullptr},
    {ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_2_1, "1.3.6.1.4.1.5315.100.2.1", false, nullptr},
    {ZUL_ITEM_AUTHORITY_KEY_ID, "authority-key-id", true, "1 to 20 bytes"},
    {ZUL_ITEM_SUBJECT_KEY_ID, "subject-key-id", true, "1 to 20 bytes"},
    {ZUL_ITEM_OCSP, "ocsp", false, "the first responder"},
    {ZUL_ITEM_OCSP_LAST, "ocsp.last", false, "the last of the later responders"},
    {ZUL_ITEM_CRL_DISTRIBUTION_POINT_LAST, "crl-distribution-point.last", false,
     "the last of the later points"},
    {ZUL_ITEM_OID_1_2_86_11_7_1, "1.2.86.11.7.1", false, nullptr},
    {ZUL_ITEM_OID_1_2_86_11_7_2, "1.2.86.11.7.2", false, nullptr},
    {ZUL_ITEM_OID_1_2_86_11_7_3, "1.2.86.11.7.3", false, nullptr},
    {ZUL_ITEM_OID_1_2_86_11_7_4, "1.2.86.11.7.4", false, nullptr},
    {ZUL_ITEM_OID_1_2_86_11_7_5, "1.2.86.11.7.5", false, nullptr},
    {ZUL_ITEM_SUBJECT_SERIALNUMBER, "subject.serialnumber", false, nullptr},
    {ZUL_ITEM_SUBJECT_DESCRIPTION, "subject.description", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_9, "2.16.840.1.113731.9", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_10, "2.16.840.1.113731.10", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_11, "2.16.840.1.113731.11", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_14, "2.16.840.1.113731.14", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_15, "2.16.840.1.113731.15", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_16, "2.16.840.1.113731.16", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_17, "2.16.840.1.113731.17", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_22, "2.16.840.1.113731.22", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_23, "2.16.840.1.113731.23", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_24, "2.16.840.1.113731.24", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_25, "2.16.840.1.113731.25", false, nullptr},
    {ZUL_ITEM_OID_2_16_840_1_113731_29, "2.16.840.1.113731.29", false, nullptr},
    {ZUL_ITEM_SAN_URI, "san.uri", false, "or a 10-byte other name's value"},
    {ZUL_ITEM_IAN_EMAIL, "ian.email", false, nullptr},
    {ZUL_ITEM_IAN_URI, "ian.uri", false, nullptr},
    {ZUL_ITEM_SAN_OTHERNAME, "san.othername", true, "an other name with a 9-byte type"},
    {ZUL_ITEM_SUBJECT_GENERATIONQUALIFIER, "subject.generationqualifier", false, nullptr},
    {ZUL_ITEM_ISSUER_GENERATIONQUALIFIER, "issuer.generationqualifier", false, nullptr},
    {ZUL_ITEM_OID_1_2_86_11_7_9, "1.2.86.11.7.9", false, nullptr},
    {ZUL_ITEM_OID_1_2_86_11_7_11, "1.2.86.11.7.11", false, nullptr},
    {ZUL_ITEM_OID_1_2_156_10260_4_1_1, "1.2.156.10260.4.1.1", false, "type digit and number"},
    {ZUL_ITEM_OID_1_2_156_10260_4_1_2, "1.2.156.10260.4.1.2", false, nullptr},
    {ZUL_ITEM_OID_1_2_156_10260_4_1_4, "1.2.156.10260.4.1.4", false, nullptr},
    {ZUL_ITEM_OID_1_2_156_10260_4_1_3, "1.2.156.10260.4.1.3", false, nullptr},
    {ZUL_ITEM_OID_1_2_156_10260_4_1_5, "1.2.156.10260.4.1.5", false, nullptr},
    {ZUL_ITEM_OID_1_2_156_10260_4_1_1_TYPE, "1.2.156.10260.4.1.1.type", false, "the type digit"},
    {ZUL_ITEM_OID_1_2_156_10260_4_1_1_NUMBER, "1.2.156.10260.4.1.1.number", false, "the number"},
    {0, nullptr, false, nullptr},
};

namespace {

// Answered by a number alone, which ZUL_GetCertInfo drops.
const ItemName kNumberOnly[] = {
    {ZUL_ITEM_VERSION, "version", false, nullptr},
    {ZUL_ITEM_KEY_USAGE, "key-usage", false, nullptr},
    {ZUL_ITEM_PRIVATE_NUMBER, "private-number", false, nullptr},
    {ZUL_ITEM_CA, "ca", false, nullptr},
    {ZUL_ITEM_NETSCAPE_CERT_TYPE, "netscape-cert-type", false, nullptr},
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

bool ItemIsBinary(uint32_t item) {
  const ItemName* n = Find(item & ZUL_ITEM_NUMBER_MASK);
  return n != nullptr && n->binary;
}

const char* NumberOnlyItem(uint32_t item) {
  for (const ItemName& n : kNumberOnly) {
    if (n.item == (item & ZUL_ITEM_NUMBER_MASK)) return n.name;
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
