# zul providers, tokens and doctor, and issue's account of a failure, on the
# scripted provider (through the zul_test_token module, which gives it one
# token from the environment) and, natively, on a SoftHSM2 token.
#   -DZUL -DEMULATOR -DWORK -DBUILD_DIR -DKIND=elf|pe as for zul_cli.cmake
#   -DSCRIPTED, -DTOKEN, -DNOLIST: the test modules, relative to BUILD_DIR
#   -DFIXTURES=<tests/fixtures> -DTESTDATA=<tests/data>
#   -DSOFTHSM=<module or empty> -DPKCS11_TOOL=<pkcs11-tool or empty> -DOPENSSL=<openssl or empty>
#   -DPACK_KEY=ON|OFF -DROUND_KEYS=ON|OFF: the secret settings the build was given
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/zul_helpers.cmake)
set(ENV{LC_ALL} C.UTF-8)
unset(ENV{ZUL_CONFIG})
unset(ENV{ZUL_PIN})

relative_path(token ${TOKEN})
relative_path(nolist ${NOLIST})
relative_path(missing testtmp/zul_diagnose/no-such-provider.mod)
target_path(scripted_env ${BUILD_DIR}/${SCRIPTED})
set(ENV{ZUL_TEST_SCRIPTED} "${scripted_env}")

# A library of the other platform: natively a 32-bit PE header, under Wine
# a 64-bit ELF file (the cmake program itself).
if(windows)
  file(COPY_FILE ${CMAKE_COMMAND} ${WORK}/elf64.mod)
  relative_path(foreign testtmp/zul_diagnose/elf64.mod)
  set(foreign_kind "64-bit ELF library \\(x86-64\\), this host is 32-bit Windows \\(x86\\)")
else()
  execute_process(COMMAND sh -c "printf 'MZ'; head -c 58 /dev/zero; printf '\\100\\0\\0\\0PE\\0\\0\\114\\001'; head -c 200 /dev/zero"
                  OUTPUT_FILE ${WORK}/pe32.mod)
  relative_path(foreign testtmp/zul_diagnose/pe32.mod)
  set(foreign_kind "32-bit Windows DLL \\(x86\\), this host is 64-bit Linux \\(x86-64\\)")
endif()

# The scripted token: a card issued for token_key (sign_cert.der matches it).
function(token_setup cert key)
  target_path(c ${cert})
  target_path(k ${key})
  set(ENV{ZUL_TEST_TOKEN_CERT} "${c}")
  set(ENV{ZUL_TEST_TOKEN_KEY} "${k}")
  unset(ENV{ZUL_TEST_TOKEN_LOCKED})
endfunction()
set(card ${FIXTURES}/card)
set(good_cfg "${token}|10001|APP|OPER|")

# doctor notes a build without a secret setting (a feature the deployment
# may not use): a note each, and the exit status stays 0.
set(setup_notes 0)
if(NOT PACK_KEY)
  math(EXPR setup_notes "${setup_notes} + 1")
endif()
if(NOT ROUND_KEYS)
  math(EXPR setup_notes "${setup_notes} + 1")
endif()

# --- providers: one good, one missing, one without C_GetFunctionList, one
# of another architecture.
token_setup(${card}/sign_cert.der ${card}/token_key.der)
run(prov providers --config "${good_cfg}!${missing}|10001|APP|C2|!${nolist}|10001|APP|C3|!${foreign}|10001|APP|C4|")
expect_rc(prov 1)
expect_match(prov "C_Initialize: 0x00000000 CKR_OK\n")
expect_match(prov "manufacturer \"ZUL test\", library \"Scripted provider\"")
expect_match(prov "PROBLEM: [^\n]*no-such-provider.mod: file not found\n")
expect_match(prov "PROBLEM: [^\n]*exports no C_GetFunctionList")
expect_match(prov "PROBLEM: [^\n]*mod is a ${foreign_kind}\n")
# The loader's own words for each refusal.
if(windows)
  expect_match(prov "does not load: error [0-9]+")
  # Error 193's message names the file where the system leaves "%1".
  expect_match(prov "does not load: error 193: [^\n]*elf64\\.mod")
  expect_no_match(prov "%1")
else()
  expect_match(prov "does not load: [^\n]*No such file")
  expect_match(prov "does not load: [^\n]*(ELF|header)")
endif()
expect_match(prov "\n3 problems found:\n")
run(prov_good providers --config "${good_cfg}")
expect_rc(prov_good 0)
expect_match(prov_good "No problem found")
# The same library in entries 1 and 3: loaded and initialised twice.
run(prov_apart providers --config "${good_cfg}!${nolist}|10001|APP|C2|!${token}|10001|APP|C3|")
expect_rc(prov_apart 1)
expect_match(prov_apart "entries 1 and 3 name the same library apart")
run(prov_next providers --config "${good_cfg}!${token}|10001|APP|C2|")
expect_rc(prov_next 0)
expect_match(prov_next "entry 1: [^\n]*container OPER\n    entry 2: [^\n]*container C2\n")
run(prov_bad_config providers --config "x.dl|10001|A|C|")
expect_rc(prov_bad_config 2)

# --- tokens: public objects without a PIN, private ones with it
run(tok tokens --objects --config "${good_cfg}")
expect_rc(tok 0)
expect_match(tok "token \"ZUL tool test\", serial number ZT00000000000042")
expect_match(tok "flags: login required, PIN initialised\n")
expect_match(tok "OPER&Cert2: certificate; subject C=CN, O=Test KMS, CN=Operator signing; valid 2026-12-22 14:33:17 to 2027-12-22 15:33:17 UTC\n")
expect_match(tok "OPER&RSAKey2: public key, RSA 1024 bits; usages: verify\n")
expect_match(tok "OPER&Cert0: none\n")
expect_no_match(tok "private key")
set(ENV{ZUL_PIN} 123456)
run(tok_pin tokens --objects --login --config "${good_cfg}")
unset(ENV{ZUL_PIN})
expect_rc(tok_pin 0)
expect_match(tok_pin "OPER&RSAKey2: private key, RSA 1024 bits; usages: sign; private\n")
# A provider's label with NUL, 0xFF, a line break, a terminal escape, DEL
# and a C1 control: each is written as \xNN, and no escape reaches the output.
set(ENV{ZUL_TEST_TOKEN_LABEL_HEX} 4100ff0a1b5b33316d427f43c29b44)
run(tok_escaped tokens --config "${good_cfg}")
unset(ENV{ZUL_TEST_TOKEN_LABEL_HEX})
expect_rc(tok_escaped 0)
expect_match(tok_escaped "token \"A\\\\x00\\\\xff\\\\x0a\\\\x1b\\[31mB\\\\x7fC\\\\xc2\\\\x9bD\", serial")
string(ASCII 27 escape)
expect_no_match(tok_escaped "${escape}")
run(tok_plain tokens --config "${good_cfg}")
expect_no_match(tok_plain "OPER&")

set(ENV{ZUL_TEST_TOKEN_LOCKED} 1)
run(tok_locked tokens --config "${good_cfg}")
expect_rc(tok_locked 1)
expect_match(tok_locked "flags: login required, PIN initialised, PIN locked\n")
expect_match(tok_locked "PROBLEM: the PIN of the token \"ZUL tool test\" is locked")

# --- doctor
token_setup(${card}/sign_cert.der ${card}/token_key.der)
# From here on the token's label carries the equipment ID ZT0042 for this
# provider, made by the issuing side (zul label).
if(ROUND_KEYS)
  run(id_label label --serial ZT00000000000042 --provider ${token} --id ZT0042)
  expect_rc(id_label 0)
  string(STRIP "${id_label_out}" id_label)
  set(ENV{ZUL_TEST_TOKEN_LABEL} "${id_label}")
endif()
target_path(logroot ${WORK}/logs)
run(doc doctor --config "${good_cfg}" --log-dir ${logroot})
expect_rc(doc 0)
expect_match(doc "\nThe token the library will use:\n    the token \"[^\"\n]+\" in slot [0-9]+ of [^\n]*zul_test_token")
if(ROUND_KEYS)
  expect_match(doc "\nThe equipment ID \\(ZUL_AppGetEquipID\\):\n    ZT0042, from the label of the token")
  # What the library itself answers.
  run(equipid_good equipid --config "${good_cfg}")
  expect_rc(equipid_good 0)
  expect_match(equipid_good "^ZT0042\n$")
endif()
expect_match(doc "signing certificate OPER&Cert2: valid \\(2026-12-22")
expect_match(doc "its key matches the token's key pair OPER&RSAKey2\n")
expect_match(doc "LOG is writable\n")
if(PACK_KEY)
  expect_match(doc "\nThis build:\n    packing \\(ZUL_AppPackData\\): in this build\n")
else()
  expect_match(doc "NOTE: this build carries no packing key \\(ZUL_AppPackData answers 0x003b0000\\)")
endif()
if(ROUND_KEYS)
  expect_match(doc "\n    equipment IDs in token labels \\(ZUL_AppGetEquipID\\): in this build\n")
else()
  expect_match(doc "NOTE: this build carries no equipment-ID round keys")
endif()
expect_match(doc "No problem found")
expect_no_match(doc "PROBLEM:")
if(setup_notes EQUAL 0)
  expect_no_match(doc "NOTE:")
else()
  expect_match(doc "\n${setup_notes} notes? \\(features this deployment may not use\\):\n1\\. this build")
endif()
if(NOT IS_DIRECTORY ${WORK}/logs/LOG)
  fail("doctor did not prepare the log directory as the library does")
endif()

# An expired certificate of another key; a certificate of another key; a
# locked PIN; a log directory that cannot be made; no certificate at all.
token_setup(${TESTDATA}/certs/ee-2048.der ${card}/token_key.der)
run(doc_expired doctor --config "${good_cfg}")
expect_rc(doc_expired 1)
expect_match(doc_expired "OPER&Cert2: expired \\(")
expect_match(doc_expired "[0-9]\\. the signing certificate OPER&Cert2 expired on 2018-11-16 [^\n]*\n   what to do: have a new signing certificate issued")
expect_match(doc_expired "does not belong to the token's key pair OPER&RSAKey2")

token_setup(${card}/sign_cert.der ${card}/other_key.der)
run(doc_other doctor --config "${good_cfg}")
expect_rc(doc_other 1)
expect_match(doc_other "OPER&Cert2: valid")
expect_match(doc_other "\n1 problem found:\n1\\. the signing certificate OPER&Cert2 does not belong")

token_setup(${card}/sign_cert.der ${card}/token_key.der)
set(ENV{ZUL_TEST_TOKEN_LOCKED} 1)
file(WRITE ${WORK}/not-a-dir "")
target_path(bad_log ${WORK}/not-a-dir)
run(doc_locked doctor --config "${good_cfg}" --log-dir ${bad_log})
expect_rc(doc_locked 1)
expect_match(doc_locked "is locked[^\n]*\n   what to do: have the card's administrator unblock the PIN")
expect_match(doc_locked "ZUL_InitLogFile cannot prepare")

token_setup(${WORK}/none.der ${card}/token_key.der)
run(doc_empty doctor --config "${token}|10001|APP|OTHER|")
expect_rc(doc_empty 1)
expect_match(doc_empty "holds no signing certificate OTHER&Cert2")

# A first token that is not initialised is passed over, as the library's
# search does; doctor names the token the library will use.
token_setup(${card}/sign_cert.der ${card}/token_key.der)
set(ENV{ZUL_TEST_TOKEN_EMPTY_FIRST} 1)
run(doc_empty_first doctor --config "${good_cfg}")
unset(ENV{ZUL_TEST_TOKEN_EMPTY_FIRST})
expect_rc(doc_empty_first 0)
expect_match(doc_empty_first "token not initialised \\(empty\\)\n")
expect_match(doc_empty_first "The token the library will use:\n    the token \"[^\"\n]+\" in slot")
expect_no_match(doc_empty_first "The token the library will use:\n    the token \"EMPTY\"")
if(ROUND_KEYS)
  expect_match(doc_empty_first "\n    ZT0042, from the label of the token")
  set(ENV{ZUL_TEST_TOKEN_EMPTY_FIRST} 1)
  run(equipid_empty_first equipid --config "${good_cfg}")
  unset(ENV{ZUL_TEST_TOKEN_EMPTY_FIRST})
  expect_match(equipid_empty_first "^ZT0042\n$")
endif()

# A first token gone by the time its information is read is passed over as
# the library's search does: the equipment-ID walk reads the next one.
set(ENV{ZUL_TEST_TOKEN_GONE_FIRST} 1)
run(doc_gone_first doctor --config "${good_cfg}")
unset(ENV{ZUL_TEST_TOKEN_GONE_FIRST})
expect_match(doc_gone_first "C_GetTokenInfo answers 0x000000e0 CKR_TOKEN_NOT_PRESENT")
if(ROUND_KEYS)
  expect_match(doc_gone_first "\n    ZT0042, from the label of the token")
endif()

# Labels that give no equipment ID: each token passed over is named with the
# reason. A plain label is a note (the deployment may not use equipment IDs,
# status 0); a label made for another provider name or serial number shows
# that it does, and the export's answer is a problem.
set(ENV{ZUL_TEST_TOKEN_LABEL} "ZUL tool test")
run(doc_plain doctor --config "${good_cfg}")
expect_rc(doc_plain 0)
expect_match(doc_plain "passed over: the token \"ZUL tool test\" in slot [0-9]+ of [^\n]*: its label is no equipment-ID label")
expect_match(doc_plain "NOTE: ZUL_AppGetEquipID answers 0x00100000: no provider's first token carries an equipment ID")
expect_match(doc_plain "No problem found")
expect_match(doc_plain "\n1\\. ZUL_AppGetEquipID answers 0x00100000[^\n]*\n   what to do: if the host calls ZUL_AppGetEquipID: write")
if(ROUND_KEYS)
  run(other_label label --serial ZT00000000000042 --provider other/provider.so --id ZT0042)
  string(STRIP "${other_label_out}" other_label)
  set(ENV{ZUL_TEST_TOKEN_LABEL} "${other_label}")
  run(doc_tag doctor --config "${good_cfg}")
  expect_rc(doc_tag 1)
  expect_match(doc_tag "its label was made for another provider name or another serial number")
  expect_match(doc_tag "PROBLEM: ZUL_AppGetEquipID answers 0x00100000: no provider's first token")
  run(equipid_tag equipid --config "${good_cfg}")
  expect_rc(equipid_tag 1)
  expect_err(equipid_tag "ZUL_AppGetEquipID failed: 0x00100000")
  set(ENV{ZUL_TEST_TOKEN_LABEL} "${id_label}")
else()
  unset(ENV{ZUL_TEST_TOKEN_LABEL})
endif()

# A provider path longer than an entry takes (63 characters): the entry, the
# length, the limit and the way out, from doctor and from a token command.
relative_path(long_name
  "testtmp/zul_diagnose/a-vendor-folder-of-some-length/and-its-module-folder/vendor-p11.mod")
string(LENGTH "${long_name}" long_length)
token_setup(${card}/sign_cert.der ${card}/token_key.der)
set(long_cfg "${good_cfg}!${long_name}|10001|APP|C2|")
string(REPLACE "\\" "\\\\" long_pattern "${long_name}")
run(doc_long doctor --config "${long_cfg}")
expect_rc(doc_long 2)
expect_err(doc_long "zul: entry 2 names a provider library of ${long_length} characters; an entry may give at most 63: ${long_pattern}\nzul: give a shorter path to the provider")
run(equipid_long equipid --config "${long_cfg}")
expect_rc(equipid_long 1)
expect_err(equipid_long "ZUL_DllInitialize failed: 0x00270000 ")
expect_err(equipid_long "zul: entry 2 names a provider library of ${long_length} characters")

# --- issue: after a failure, the step, whether the card was touched, the log
token_setup(${card}/sign_cert.der ${card}/token_key.der)
set(issue_args)
foreach(pair "sign-cert;sign_cert" "enc-cert;enc_cert" "ca-cert;ca_cert" "kms;kms_cert")
  list(GET pair 0 option)
  list(GET pair 1 file)
  target_path(p ${card}/${file}.der)
  list(APPEND issue_args --${option} ${p})
endforeach()
target_path(envelope_other ${card}/env2_other.der)
set(ENV{ZUL_PIN} 123456)
set(ENV{ZUL_TEST_TOKEN_LOCKED} 1)
run(issue_locked issue ${issue_args} --envelope ${envelope_other} --config "${good_cfg}")
expect_rc(issue_locked 1)
expect_err(issue_locked "ZUL_AppWriteCard failed: 0x006100a4")
expect_err(issue_locked "the code belongs to: logging in with the PIN")
expect_err(issue_locked "the card was not changed")
expect_err(issue_locked "no log was kept")
unset(ENV{ZUL_TEST_TOKEN_LOCKED})
run(issue_other issue ${issue_args} --envelope ${envelope_other} --config "${good_cfg}"
    --log-dir ${logroot})
unset(ENV{ZUL_PIN})
expect_rc(issue_other 1)
expect_err(issue_other "ZUL_AppWriteCard failed: 0x")
expect_err(issue_other "the card may be partly written")
expect_err(issue_other "the library's log of the failed step: [^\n]*LOG.log_[0-9]+\\.txt")

# --- SoftHSM2 (native): a token set up with pkcs11-tool
if(SOFTHSM AND PKCS11_TOOL AND OPENSSL)
  set(hsm ${WORK}/softhsm)
  file(MAKE_DIRECTORY ${hsm}/tokens)
  file(WRITE ${hsm}/softhsm2.conf
       "directories.tokendir = ${hsm}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
  set(ENV{SOFTHSM2_CONF} ${hsm}/softhsm2.conf)
  set(ENV{ZT_SO_PIN} 12345678)
  set(ENV{ZT_PIN} 123456)
  set(p11 ${PKCS11_TOOL} --module ${SOFTHSM})
  function(p11_run)
    execute_process(COMMAND ${p11} ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      fail("pkcs11-tool ${ARGN}: ${err}")
    endif()
  endfunction()
  p11_run(--init-token --slot-index 0 --label ZULSOFT --so-pin env:ZT_SO_PIN)
  p11_run(--token-label ZULSOFT --login --login-type so --so-pin env:ZT_SO_PIN --init-pin
          --pin env:ZT_PIN)
  execute_process(COMMAND ${OPENSSL} rsa -inform DER -in ${card}/token_key.der -pubout
                          -outform DER -out ${hsm}/spki.der ERROR_QUIET)
  # OPER: the card of token_key; OLD: token_key with an expired certificate.
  foreach(c OPER OLD)
    p11_run(--token-label ZULSOFT --login --pin env:ZT_PIN --write-object ${card}/token_key.der
            --type privkey --label "${c}&RSAKey2")
    p11_run(--token-label ZULSOFT --login --pin env:ZT_PIN --write-object ${hsm}/spki.der
            --type pubkey --label "${c}&RSAKey2")
  endforeach()
  p11_run(--token-label ZULSOFT --login --pin env:ZT_PIN --write-object ${card}/sign_cert.der
          --type cert --label "OPER&Cert2")
  p11_run(--token-label ZULSOFT --login --pin env:ZT_PIN --write-object
          ${TESTDATA}/certs/ee-2048.der --type cert --label "OLD&Cert2")
  set(hsm_cfg "${SOFTHSM}|10001|APP|OPER|")
  run(hsm_prov providers --config "${hsm_cfg}")
  expect_rc(hsm_prov 0)
  expect_match(hsm_prov "manufacturer \"SoftHSM\"")
  set(ENV{ZUL_PIN} 123456)
  run(hsm_tok tokens --objects --login --config "${hsm_cfg}")
  unset(ENV{ZUL_PIN})
  expect_rc(hsm_tok 0)
  expect_match(hsm_tok "token \"ZULSOFT\"")
  expect_match(hsm_tok "token not initialised")
  expect_match(hsm_tok "OPER&RSAKey2: private key, RSA 1024 bits; usages: [^\n]*sign")
  expect_match(hsm_tok "OPER&Cert2: certificate; subject C=CN, O=Test KMS, CN=Operator signing")
  run(hsm_doc doctor --config "${hsm_cfg}" --log-dir ${logroot})
  # A label without an equipment ID: a note, and no problem on a sound card.
  expect_rc(hsm_doc 0)
  expect_match(hsm_doc "its key matches the token's key pair OPER&RSAKey2")
  expect_match(hsm_doc "The token the library will use:\n    the token \"ZULSOFT\" in slot")
  expect_match(hsm_doc "passed over: the token \"ZULSOFT\"[^\n]*: its label is no equipment-ID label")
  expect_match(hsm_doc "No problem found")
  if(setup_notes EQUAL 0)
    expect_match(hsm_doc "\n1 note \\(features this deployment may not use\\):\n1\\. ZUL_AppGetEquipID answers 0x00100000")
  endif()
  run(hsm_old doctor --config "${SOFTHSM}|10001|APP|OLD|")
  expect_rc(hsm_old 1)
  expect_match(hsm_old "OLD&Cert2 expired on 2018-11-16")
  expect_match(hsm_old "OLD&Cert2 does not belong")
  unset(ENV{SOFTHSM2_CONF})
elseif(NOT windows)
  message(STATUS "SoftHSM2, pkcs11-tool or openssl missing: the SoftHSM2 part is skipped")
endif()

message(STATUS "zul diagnosis: checks done")
