// Texts of the result codes, looked up by category (bits 16..23).
#include <cstdio>
#include <cstring>

#include "log/log.h"

// Every text of the library is code page 936 in the binary. A compiler that
// leaves the literals in another encoding (clang has no GBK execution
// character set) must not produce a library: the full-width colon is A3 BA.
static_assert(sizeof("：") == 3 && "："[0] == '\xA3' && "："[1] == '\xBA',
              "texts must be compiled as code page 936 (-fexec-charset=GBK)");

namespace zul {

namespace {

struct CategoryText {
  uint8_t category;
  const char* text;  // may hold one %08x: the code without its category byte
};

// In category order; each category once.
constexpr CategoryText kTexts[] = {
    {0x02, "[取证书信息失败<%08x>]"},
    {0x03, "[拆分DER编码错<%08x>]"},
    {0x04, "[PEM解码失败<%08x>]"},
    {0x05, "[PEM编码失败<%08x>]"},
    {0x07, "[验证证书时从证书中取待签数据错<%08x>]"},
    {0x08, "[解P10包错<%08x>]"},
    {0x09, "[编码发布证书错<%08x>]"},
    {0x10, "[未找到符合本系统的卡(KEY)]"},
    {0x11, "[未找到可用的USBKEY驱动]"},
    {0x12, "[pFunctionList句柄无效]"},
    {0x13, "[SessionID无效]"},
    {0x14, "[Session句柄无效]"},
    {0x15, "[LoginID无效]"},
    {0x16, "[pFunctionList句柄冲突]"},
    {0x17, "[SessionID冲突]"},
    {0x18, "[Session句柄冲突]"},
    {0x19, "[LoginID标识冲突]"},
    {0x1a, "[密钥容器非空]"},
    {0x1b, "[设备号无效]"},
    {0x1c, "[公私钥对模数长度错]"},
    {0x1d, "[DER编码私钥格式错]"},
    {0x1e, "[对称算法数据分组长度错]"},
    {0x1f, "[摘要算法机制错]"},
    {0x20, "[数字信封类型错]"},
    {0x21, "[公钥加密失败]"},
    {0x22, "[查找对象数量错,数量值=%08x]"},
    {0x23, "[验签失败]"},
    {0x24, "[无卡(KEY)]"},
    {0x26, "[摘要结果长度错]"},
    {0x27, "[输入错]"},
    {0x28, "[申请空间失败]"},
    {0x29, "[内存溢出]"},
    {0x2a, "[数据对比不一致]"},
    {0x2b, "[对称密钥长度错]"},
    {0x33, "[未找到指定设备号的设备]"},
    {0x3b, "[不支持该功能]"},
    {0x45, "[RSA私钥运算<dorivar>失败]"},
    {0x46, "[RSA公钥运算<dorivar>失败]"},
    {0x47, "[RSA生成密钥对<dorivar>失败]"},
    {0x60, "[打开设备失败<%08x>]"},
    {0x61, "[登录失败<%08x>]"},
    {0x62, "[注销失败<%08x>]"},
    {0x63, "[关闭设备失败<%08x>]"},
    {0x64, "[中止运行库失败<%08x>]"},
    {0x65, "[设置口令失败<%08x>]"},
    {0x66, "[初始化用户口令失败<%08x>]"},
    {0x67, "[生成公私钥对失败<%08x>]"},
    {0x68, "[获取对象属性失败<%08x>]"},
    {0x69, "[摘要初始化失败<%08x>]"},
    {0x6a, "[单包摘要失败<%08x>]"},
    {0x6b, "[初始化Token失败<%08x>]"},
    {0x6c, "[结束摘要失败<%08x>]"},
    {0x6d, "[多包摘要失败<%08x>]"},
    {0x6e, "[结束对象查找失败<%08x>]"},
    {0x6f, "[查找对象初始化失败<%08x>]"},
    {0x70, "[查找对象失败<%08x>]"},
    {0x71, "[创建对象失败<%08x>]"},
    {0x72, "[签名初始化失败<%08x>]"},
    {0x73, "[签名失败<%08x>]"},
    {0x74, "[数据解密失败<%08x>]"},
    {0x75, "[解密初始化失败<%08x>]"},
    {0x76, "[销毁对象失败<%08x>]"},
    {0x77, "[设置对象属性失败<%08x>]"},
    {0x78, "[加密初始化失败<%08x>]"},
    {0x79, "[加密失败<%08x>]"},
    {0x7a, "[结束加密失败<%08x>]"},
    {0x7b, "[解密失败<%08x>]"},
    {0x7c, "[解密结束失败<%08x>]"},
    {0x7d, "[取Slot列表错]"},
    {0x7e, "[取Token信息错<%08x>]"},
};

constexpr const char kPinIncorrect[] = "[登录失败,口令错]";
constexpr const char kPinLocked[] = "[登录失败,口令已锁定，请申请解锁]";
constexpr const char kUnknown[] = "[未知错误<%08x>]";

// One text buffer per thread: a call overwrites its own thread's text only.
// The longest text is 41 bytes.
thread_local char g_text[64];

}  // namespace

const char* ErrorText(uint32_t code) {
  const uint32_t category = (code >> 16) & 0xFF;
  if (category == 0x61 && (code & 0xFFFF) == 0xA0) {
    std::memcpy(g_text, kPinIncorrect, sizeof kPinIncorrect);
    return g_text;
  }
  if (category == 0x61 && (code & 0xFFFF) == 0xA4) {
    std::memcpy(g_text, kPinLocked, sizeof kPinLocked);
    return g_text;
  }
  for (const CategoryText& t : kTexts) {
    if (t.category != category) continue;
    if (std::strstr(t.text, "%08x") != nullptr) {
      std::snprintf(g_text, sizeof g_text, t.text, code & 0xFF00FFFFu);
    } else {
      std::snprintf(g_text, sizeof g_text, "%s", t.text);
    }
    return g_text;
  }
  std::snprintf(g_text, sizeof g_text, kUnknown, code);
  return g_text;
}

}  // namespace zul
