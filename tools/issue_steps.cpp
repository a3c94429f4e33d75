/*
 * Turns a library result code into the card-issuing step it points to, with a flag telling whether
 * the card may already have been changed. A lookup reduces the code to its category and scans one
 * constant table, so codes that share a category get the same answer. The result points into that
 * table, so a caller neither frees nor changes it.
 */
#include "issue_steps.h"

#include "ROZEDORIVez.h"
#include "log/errors.h"

namespace zul_tool {
namespace {

// The scan stops at the first match, so a category needs one row and a second row for it would not
// be reached. The flag does not follow from a row's position: kErrInput and kErrCertInfo stand
// near the top yet are true, while the rows for finding a token, opening the session, choosing the
// configuration and logging in are false. A new row needs its flag decided on its own; a wrong
// false would tell the operator that a changed card is untouched.
const IssueStep kIssueSteps[] = {
    {zul::kErrPemDecode, "decoding the five inputs from Base64 (before any token call)", false},
    {zul::kErrInput, "checking the inputs (a malformed certificate, key or container name)", true},
    {zul::kErrCertInfo, "reading a certificate's public key or key identifier", true},
    {zul::kErrNoCard, "finding a token (Crypt_OpenSessionLogin)", false},
    {zul::kErrTokenTableFull, "finding a token (Crypt_OpenSessionLogin)", false},
    {zul::kErrSlotList, "finding a token (Crypt_OpenSessionLogin)", false},
    {zul::kErrFunctionListConflict, "opening the session (Crypt_OpenSessionLogin)", false},
    {zul::kErrSessionIdConflict, "opening the session (Crypt_OpenSessionLogin)", false},
    {zul::kErrSessionHandleConflict, "opening the session (Crypt_OpenSessionLogin)", false},
    {zul::kErrLoginIdConflict, "opening the session (Crypt_OpenSessionLogin)", false},
    {zul::kErrOpenSession, "opening the session (Crypt_OpenSessionLogin)", false},
    {zul::kErrSelectionRun, "choosing the configuration (Crypt_OpenSessionLogin)", false},
    {zul::kErrSelection, "choosing the configuration (Crypt_OpenSessionLogin)", false},
    {zul::kErrLogin, "logging in with the PIN (Crypt_OpenSessionLogin)", false},
    {zul::kErrFindInit, "finding objects on the card (Crypt_ReWriteCard)", true},
    {zul::kErrFind, "finding objects on the card (Crypt_ReWriteCard)", true},
    {zul::kErrFindFinal, "finding objects on the card (Crypt_ReWriteCard)", true},
    {zul::kErrObjectCount,
     "finding one object under its label (Crypt_ReWriteCard, Crypt_CertKeyCoVerify)", true},
    {zul::kErrDestroyObject, "clearing the old objects (Crypt_ClearRsaObjects)", true},
    {zul::kErrSetAttribute,
     "updating the signing key's attributes (UpdateKeyUsage, SetKeyIDAttribute)", true},
    {zul::kErrCreateObject, "writing a certificate or the encryption key pair (Crypt_ReWriteCard)",
     true},
    {zul::kErrEnvelopeType, "opening the key envelope (Crypt_ReWriteCard)", true},
    {zul::kErrSymmKeyLength, "opening the key envelope (Crypt_ReWriteCard)", true},
    {zul::kErrPrivateKeyFormat, "opening the key envelope (Crypt_ReWriteCard)", true},
    {zul::kErrModulusLength, "opening the key envelope (Crypt_ReWriteCard)", true},
    {zul::kErrPadding, "opening the key envelope (Crypt_ReWriteCard)", true},
    {zul::kErrRsaPrivate, "opening the key envelope (Crypt_ReWriteCard)", true},
    {zul::kErrRsaPublic, "opening the key envelope or checking a certificate's key", true},
    {zul::kErrDer, "reading a key or the key envelope (DER)", true},
    {zul::kErrDecryptInit, "decrypting on the token (key envelope or the certificate check)", true},
    {zul::kErrDecrypt, "decrypting on the token (key envelope or the certificate check)", true},
    {zul::kErrDecryptUpdate, "decrypting on the token (key envelope)", true},
    {zul::kErrDecryptFinal, "decrypting on the token (key envelope)", true},
    {zul::kErrSignInit,
     "signing on the token (checking the signing certificate, Crypt_CertKeyCoVerify)", true},
    {zul::kErrSign,
     "signing on the token (checking the signing certificate, Crypt_CertKeyCoVerify)", true},
    {zul::kErrGetAttribute, "reading a certificate back from the card (Crypt_CertKeyCoVerify)",
     true},
    {zul::kErrMismatch,
     "checking each certificate against its key pair (Crypt_CertKeyCoVerify, or the envelope's "
     "key against the encryption certificate)",
     true},
    {zul::kErrBufferTooSmall, "a buffer of the card writing was too small", true},
    {zul::kErrLogout, "logging out at the end (Crypt_WriteCardFinal)", true},
    {zul::kErrCloseSession, "closing the session at the end (Crypt_WriteCardFinal)", true},
};

}  // namespace

// Takes the full result code, not a bare category. A caller must test for null before it reads the
// step or the flag.
const IssueStep* IssueStepOf(uint32_t code) {
  // The rows hold categories only, so the code has to be reduced in the same way before the
  // comparison.
  const uint32_t category = ZUL_CODE_CATEGORY(code);
  for (const IssueStep& s : kIssueSteps) {
    // The loop variable is a reference, so this is the address of the table's row and stays valid
    // after the return; a copy would leave it dangling.
    if (s.category == category) return &s;
  }
  // Also reached for categories that exist in the library but have no row here.
  return nullptr;
}

}  // namespace zul_tool
