/* Compiled (not run) in every language mode a host may use: the header
 * must stand alone, and each function-pointer type must accept its export
 * without a cast, so a wrong typedef fails here. */
#include "ROZEDORIVez.h"

struct zul_exports {
  ZUL_DllInitialize_t dll_initialize;
  ZUL_DllFinalize_t dll_finalize;
  ZUL_GetDllVersion_t get_dll_version;
  ZUL_AppSignData_t app_sign_data;
  ZUL_AppGetSignCert_t app_get_sign_cert;
  ZUL_AppWriteCard_t app_write_card;
  ZUL_GetCertInfo_t get_cert_info;
  ZUL_AppPackData_t app_pack_data;
  ZUL_AppLoginVerify_t app_login_verify;
  ZUL_AppGetEquipID_t app_get_equip_id;
  ZUL_InitLogFile_t init_log_file;
  ZUL_GetErrInfo_t get_err_info;
};

static const struct zul_exports exports = {
    ZUL_DllInitialize,  ZUL_DllFinalize,   ZUL_GetDllVersion, ZUL_AppSignData,
    ZUL_AppGetSignCert, ZUL_AppWriteCard,  ZUL_GetCertInfo,   ZUL_AppPackData,
    ZUL_AppLoginVerify, ZUL_AppGetEquipID, ZUL_InitLogFile,   ZUL_GetErrInfo};

/* The code macros are usable in constant expressions of every mode. */
typedef char category_of_locked_pin_is_login[ZUL_CODE_CATEGORY(ZUL_ERR_PIN_LOCKED) == ZUL_ERR_LOGIN
                                                 ? 1
                                                 : -1];
typedef char
    detail_of_locked_pin_is_ckr_pin_locked[ZUL_CODE_DETAIL(ZUL_ERR_PIN_LOCKED) == 0xA4u ? 1 : -1];
typedef char uint32_is_four_bytes[sizeof(uint32_t) == 4 ? 1 : -1];
typedef char uint8_is_one_byte[sizeof(uint8_t) == 1 ? 1 : -1];

int zul_header_check(void);
int zul_header_check(void) { return exports.get_err_info != 0 && ZUL_VERSION_MAJOR >= 1; }
