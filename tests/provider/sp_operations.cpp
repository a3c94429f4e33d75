// The scripted provider's key operations: decryption (RSA and the vendor
// symmetric cipher) and RSA signing, each real or scripted.
#include <cstring>

#include "sp_entries.h"

namespace sp {

namespace {

// Ends the operation `op` and answers `rv`.
CK_RV End(Entry& e, Operation& op, CK_RV rv) {
  // Assigning a fresh Operation drops the kind, key handle, pending bytes and multipart flag
  // together, so nothing of this operation leaks into the next one started on the session.
  op = Operation();
  return e.Return(rv);
}

// The last step of a single-part operation: an error ends it, and so does
// delivering `result`; a length query or a short buffer leaves it active.
CK_RV Finish(Entry& e, Operation& op, CK_RV rv, const Bytes& result, CK_BYTE_PTR out,
             CK_ULONG_PTR length) {
  // On an error the operation ends before `length` or `out` is touched here.
  if (rv != CKR_OK) return End(e, op, rv);
  // This misbehaviour claims 0xFFFFFFFF bytes with CKR_OK, writes nothing to `out`, and ends the
  // operation even when the call was only a length query.
  if (Misbehaving(SP_MB_HUGE_LENGTHS)) {
    *length = 0xFFFFFFFFUL;
    return End(e, op, CKR_OK);
  }
  rv = DeliverItems(result.data(), static_cast<CK_ULONG>(result.size()), out, length);
  // CKR_OK alone does not show delivery, because a length query succeeds too; a non-null `out`
  // tells them apart. A caller that asks with null first can therefore call again with a buffer.
  if (rv == CKR_OK && out) op = Operation();
  return e.Return(rv);
}

// Both halves must hold: a null pointer with a nonzero length, or a pointer with length 0, still
// counts as a parameter and is refused by the init calls.
bool NoParameter(const CK_MECHANISM* m) { return !m->pParameter && m->ulParameterLen == 0; }

// Whether an RSA key operation uses real RSA or the scripted answer.
bool UseRealRsa(const Object& key) {
  switch (state().rsa_mode) {
    case SP_RSA_SCRIPTED:
      return false;
    case SP_RSA_REAL:
      return true;
    // Any other mode decides per key: keys carrying the private RSA values are computed with, the
    // rest get the scripted answer.
    default:
      return HasRsaPrivateValues(key);
  }
}

// Without a scripted result the input is echoed, so 256 bytes in give the same 256 bytes out. The
// separate `has_result` flag lets a scripted empty result win over the echo. `op` indexes both
// tables directly.
Bytes Scripted(CK_ULONG op, const uint8_t* in, CK_ULONG length) {
  if (state().has_result[op]) return state().result[op];
  return in ? Bytes(in, in + length) : Bytes();
}

// A key for an RSA private-key operation: an RSA private key that allows
// the use named by `permission`.
CK_RV CheckRsaKey(const Object& key, CK_ATTRIBUTE_TYPE permission) {
  // A missing or wrongly sized attribute reads as CK_UNAVAILABLE_INFORMATION, which equals neither
  // constant, so a key without a class or type is refused.
  if (key.Ulong(CKA_CLASS, CK_UNAVAILABLE_INFORMATION) != CKO_PRIVATE_KEY ||
      key.Ulong(CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION) != CKK_RSA)
    return CKR_KEY_TYPE_INCONSISTENT;
  // An absent permission attribute counts as allowed; it takes an explicit one-byte CK_FALSE to
  // refuse the key.
  if (!key.Flag(permission, true)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  return CKR_OK;
}

// A key without CKA_VALUE yields empty bytes, which fail the 16-byte test in DecryptInit.
Bytes SymmetricKeyValue(const Object& key) {
  const Attribute* a = key.Find(CKA_VALUE);
  return a ? a->value : Bytes();
}

// The key of the session's active operation, or null when it went away.
Object* OperationKey(Session& s, const Operation& op) { return VisibleObject(s, op.key); }

// PKCS#1 v1.5 type 1 block of `k` bytes around `data`.
bool Type1Block(const uint8_t* data, size_t length, size_t k, Bytes* block) {
  // The test on `k` comes first because `k - 11` would wrap for smaller values. The 11 bytes are
  // three fixed ones plus at least eight of 0xFF padding, so k = 128 takes at most 117 bytes of
  // data.
  if (k < 11 || length > k - 11) return false;
  // Everything starts as padding and the fixed bytes are then written over it. With k = 64 and 20
  // bytes of data, 0xFF stays at 2 to 42, the zero separator lands at 43 and the data fills 44 to
  // 63.
  block->assign(k, 0xFF);
  (*block)[0] = 0x00;
  (*block)[1] = 0x01;
  (*block)[k - length - 1] = 0x00;
  // Empty data may come with a null pointer, which must not reach memcpy.
  if (length) memcpy(block->data() + (k - length), data, length);
  return true;
}

}  // namespace

// Validates everything before touching `s->decrypt`, so a refused init leaves the session idle and
// can simply be repeated. The kind chosen here decides which path Decrypt takes and whether
// DecryptUpdate is allowed.
CK_RV DecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  Entry e("C_DecryptInit");
  e.Handle(h);
  e.Object(key);
  e.Mechanism(mechanism);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!mechanism) return e.Return(CKR_ARGUMENTS_BAD);
  // A second init is refused without disturbing the operation already running.
  if (s->decrypt.kind != OpKind::kNone) return e.Return(CKR_OPERATION_ACTIVE);
  // A key on another slot, or a private one without a user login, is not visible and so looks like
  // a bad handle.
  Object* o = VisibleObject(*s, key);
  if (!o) return e.Return(CKR_KEY_HANDLE_INVALID);
  OpKind kind;
  if (mechanism->mechanism == CKM_RSA_PKCS) {
    if (!NoParameter(mechanism)) return e.Return(CKR_MECHANISM_PARAM_INVALID);
    CK_RV rv = CheckRsaKey(*o, CKA_DECRYPT);
    if (rv != CKR_OK) return e.Return(rv);
    kind = OpKind::kRsaPkcs;
  } else if (mechanism->mechanism == SP_CKM_VENDOR_ECB) {
    if (!NoParameter(mechanism)) return e.Return(CKR_MECHANISM_PARAM_INVALID);
    // The vendor cipher takes a secret key of a vendor type whose value is exactly 16 bytes; a
    // missing value has size 0 and fails here too.
    if (o->Ulong(CKA_CLASS, CK_UNAVAILABLE_INFORMATION) != CKO_SECRET_KEY ||
        !IsVendorKeyType(o->Ulong(CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION)) ||
        SymmetricKeyValue(*o).size() != 16)
      return e.Return(CKR_KEY_TYPE_INCONSISTENT);
    if (!o->Flag(CKA_DECRYPT, true)) return e.Return(CKR_KEY_FUNCTION_NOT_PERMITTED);
    kind = OpKind::kVendorEcb;
  } else {
    return e.Return(CKR_MECHANISM_INVALID);
  }
  // Only the handle is kept, not the object, so later calls look the key up again and notice if it
  // was deleted or hidden by a logout.
  s->decrypt = Operation();
  s->decrypt.kind = kind;
  s->decrypt.key = key;
  return e.Return(CKR_OK);
}

CK_RV Decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG length, CK_BYTE_PTR out,
              CK_ULONG_PTR out_length) {
  Entry e("C_Decrypt");
  e.Handle(h);
  e.Data(in, length);
  e.Length(out_length, out);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Operation& op = s->decrypt;
  if (op.kind == OpKind::kNone) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  // After a successful DecryptUpdate the data is already partly consumed, so the single-part call
  // is refused; the operation stays active for DecryptFinal.
  if (op.multipart) return e.Return(CKR_OPERATION_ACTIVE);
  e.Object(op.key);
  // Null input is fine with length 0. Other bad arguments end the operation, so the caller has to
  // start again with DecryptInit.
  if ((!in && length) || !out_length) return End(e, op, CKR_ARGUMENTS_BAD);
  Object* key = OperationKey(*s, op);
  Bytes result;
  CK_RV rv = CKR_OK;
  if (!key) {
    rv = CKR_KEY_HANDLE_INVALID;
  } else if (op.kind == OpKind::kRsaPkcs) {
    if (UseRealRsa(*key))
      rv = RsaPkcsDecrypt(*key, in, length, &result);
    else
      result = Scripted(SP_OP_DECRYPT, in, length);
  } else {
    // DecryptInit sets only two kinds, so what remains here is the vendor cipher.
    rv = VendorEcbDecrypt(SymmetricKeyValue(*key), in, length, &result);
  }
  // The result is computed in full even for a length query, so the length reported is the exact
  // one, and the following call computes it again.
  return Finish(e, op, rv, result, out, out_length);
}

// Joins the bytes held back earlier with the new input, decrypts the whole 16-byte blocks and
// keeps the rest. A length query or a short buffer consumes nothing, so the caller must pass the
// same input again.
CK_RV DecryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG length, CK_BYTE_PTR out,
                    CK_ULONG_PTR out_length) {
  Entry e("C_DecryptUpdate");
  e.Handle(h);
  e.Data(in, length);
  e.Length(out_length, out);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Operation& op = s->decrypt;
  if (op.kind == OpKind::kNone) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  e.Object(op.key);
  if ((!in && length) || !out_length) return End(e, op, CKR_ARGUMENTS_BAD);
  // RSA decryption is single-part.
  if (op.kind != OpKind::kVendorEcb) return End(e, op, CKR_FUNCTION_NOT_SUPPORTED);
  Object* key = OperationKey(*s, op);
  if (!key) return End(e, op, CKR_KEY_HANDLE_INVALID);
  // Works on a copy, so `op.pending` stays as it was on the early returns below.
  Bytes all = op.pending;
  if (in) all.insert(all.end(), in, in + length);
  // Rounds down to whole blocks: 10 held bytes plus 25 new ones make 35, of which 32 are decrypted
  // and 3 are held back.
  size_t whole = all.size() / 16 * 16;
  CK_ULONG produced = static_cast<CK_ULONG>(whole);
  if (!out) {
    *out_length = produced;
    return e.Return(CKR_OK);
  }
  if (*out_length < produced) {
    *out_length = produced;
    return e.Return(CKR_BUFFER_TOO_SMALL);
  }
  Bytes plain;
  CK_RV rv = VendorEcbDecrypt(SymmetricKeyValue(*key), all.data(), whole, &plain);
  if (rv != CKR_OK) return End(e, op, rv);
  if (!plain.empty()) memcpy(out, plain.data(), plain.size());
  *out_length = produced;
  // The state moves on only now, after the plaintext was delivered. `multipart` is set even if no
  // whole block was available, which shuts out Decrypt from here on.
  op.pending.assign(all.begin() + whole, all.end());
  op.multipart = true;
  return e.Return(CKR_OK);
}

// Has no plaintext to deliver, because DecryptUpdate already handed out each whole block; its job
// is to check for leftovers and end the operation.
CK_RV DecryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR out_length) {
  Entry e("C_DecryptFinal");
  e.Handle(h);
  e.Length(out_length, out);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Operation& op = s->decrypt;
  if (op.kind == OpKind::kNone) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  e.Object(op.key);
  if (!out_length) return End(e, op, CKR_ARGUMENTS_BAD);
  // Leftover bytes mean the total input was not a multiple of 16. This ends the operation even
  // when the call is only a length query.
  if (!op.pending.empty()) return End(e, op, CKR_ENCRYPTED_DATA_LEN_RANGE);
  *out_length = 0;
  if (out) op = Operation();  // a length query leaves the operation active
  return e.Return(CKR_OK);
}

CK_RV SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  Entry e("C_SignInit");
  e.Handle(h);
  e.Object(key);
  e.Mechanism(mechanism);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!mechanism) return e.Return(CKR_ARGUMENTS_BAD);
  if (s->sign.kind != OpKind::kNone) return e.Return(CKR_OPERATION_ACTIVE);
  Object* o = VisibleObject(*s, key);
  if (!o) return e.Return(CKR_KEY_HANDLE_INVALID);
  OpKind kind;
  // The kind is settled first, so an unknown mechanism is reported ahead of a bad parameter or an
  // unsuitable key.
  if (mechanism->mechanism == CKM_RSA_X_509)
    kind = OpKind::kRsaRaw;
  else if (mechanism->mechanism == CKM_RSA_PKCS)
    kind = OpKind::kRsaPkcs;
  else
    return e.Return(CKR_MECHANISM_INVALID);
  if (!NoParameter(mechanism)) return e.Return(CKR_MECHANISM_PARAM_INVALID);
  CK_RV rv = CheckRsaKey(*o, CKA_SIGN);
  if (rv != CKR_OK) return e.Return(rv);
  s->sign = Operation();
  s->sign.kind = kind;
  s->sign.key = key;
  return e.Return(CKR_OK);
}

CK_RV Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signature_length) {
  Entry e("C_Sign");
  e.Handle(h);
  e.Data(data, length);
  e.Length(signature_length, signature);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Operation& op = s->sign;
  if (op.kind == OpKind::kNone) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  e.Object(op.key);
  if ((!data && length) || !signature_length) return End(e, op, CKR_ARGUMENTS_BAD);
  Object* key = OperationKey(*s, op);
  Bytes result;
  CK_RV rv = CKR_OK;
  if (!key) {
    rv = CKR_KEY_HANDLE_INVALID;
  } else if (!UseRealRsa(*key)) {
    // The scripted answer is the same for both mechanisms and skips the padding and its length
    // check.
    result = Scripted(SP_OP_SIGN, data, length);
  } else if (op.kind == OpKind::kRsaRaw) {
    rv = RsaPrivate(*key, data, length, &result);
  } else {
    Bytes block;
    // `k` is the modulus length without leading zero bytes: a stored 00 followed by 128
    // significant bytes gives 128. Without a modulus `k` stays 0, which Type1Block refuses, and
    // the call answers CKR_DATA_LEN_RANGE.
    const Attribute* n = key->Find(CKA_MODULUS);
    size_t k = 0;
    if (n) {
      k = n->value.size();
      for (size_t i = 0; i < n->value.size() && n->value[i] == 0; ++i) --k;
    }
    if (!Type1Block(data, length, k, &block))
      rv = CKR_DATA_LEN_RANGE;
    else
      rv = RsaPrivate(*key, block.data(), block.size(), &result);
  }
  return Finish(e, op, rv, result, signature, signature_length);
}

CK_RV SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotSupported("C_SignUpdate"); }
CK_RV SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_SignFinal");
}
CK_RV SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return NotSupported("C_SignRecoverInit");
}
CK_RV SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_SignRecover");
}

}  // namespace sp
