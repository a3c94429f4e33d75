// Error texts: every category of the table, the fixed login texts, the default.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ROZEDORIVez.h"
#include "platform/platform.h"

namespace {

// For categories that show their detail the text is also the snprintf format for it; the other
// texts have no placeholder.
struct Case {
  uint32_t code;
  const char* text;  // as compiled: code page 936, like the library's texts
};

// Copies the text at once, because the next call on the same thread overwrites the buffer behind
// the returned pointer.
std::string Text(uint32_t code) { return ZUL_GetErrInfo(code); }

// Only bits 16-23, the category, are removed from the number shown. 0x80730001 has category 0x73
// and shows 80000001, so the top byte survives. Digits are lower-case hexadecimal, padded to
// eight.
TEST(ErrText, PlaceholderShowsTheCodeWithoutItsCategory) {
  EXPECT_EQ(Text(0x6F0005), "[查找对象初始化失败<00000005>]");
  EXPECT_EQ(Text(0x80730001), "[签名失败<80000001>]");
  EXPECT_EQ(Text(0x220002), "[查找对象数量错,数量值=00000002]");
  EXPECT_EQ(Text(0x20005), "[取证书信息失败<00000005>]");
  EXPECT_EQ(Text(0x6100A1), "[登录失败<000000a1>]");
  EXPECT_EQ(Text(0x640005), "[中止运行库失败<00000005>]");
}

using GetErrInfo = const char*(ZUL_CALL*)(uint32_t);

// The text belongs to the calling thread: another thread's call leaves it,
// the same thread's next call replaces it.
void CheckTextIsPerThread(GetErrInfo get) {
  // The step counter forces one order: the new thread gets its text (step 1), this thread asks for
  // another (step 2), then the new thread looks at its old pointer again. Without it the calls
  // might not interleave and the test would prove nothing.
  std::mutex m;
  std::condition_variable cv;
  int step = 0;
  auto wait_for = [&](int wanted) {
    // The condition is checked under the lock and with >=, so a step taken before the wait began
    // is not missed.
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return step >= wanted; });
  };
  auto advance = [&] {
    std::lock_guard<std::mutex> lock(m);
    ++step;
    cv.notify_all();
  };
  std::string seen_first, seen_after_other, seen_after_own;
  const char* again = nullptr;
  const char* text = nullptr;
  std::thread first([&] {
    text = get(0x6100A0);
    seen_first = text;
    advance();
    wait_for(2);
    // Read again through the old pointer, without a new call: one buffer for all threads would now
    // show the text for 0x240000.
    seen_after_other = text;
    again = get(0x270000);
    // Still the old pointer, but after this thread's own second call, so it must show the new
    // text.
    seen_after_own = text;
  });
  wait_for(1);
  EXPECT_STREQ(get(0x240000), "[无卡(KEY)]");
  advance();
  // The strings are read only after the join, which makes the other thread's writes visible here.
  first.join();
  EXPECT_EQ(seen_first, "[登录失败,口令错]");
  EXPECT_EQ(seen_after_other, "[登录失败,口令错]");
  EXPECT_EQ(seen_after_own, "[输入错]");
  // Compares the addresses only. The thread has ended and its storage may be gone, so neither
  // pointer may be read.
  EXPECT_EQ(again, text);
}

TEST(ErrText, TextIsPerThread) { CheckTextIsPerThread(ZUL_GetErrInfo); }

// The same through the shared library, where thread-local storage is the
// toolchain's own (emulated in the Windows DLL).
TEST(ErrText, TextIsPerThreadInTheSharedLibrary) {
  void* library = zul::platform::LoadModule(ZUL_SHARED_LIBRARY);
  ASSERT_NE(library, nullptr) << ZUL_SHARED_LIBRARY;
  // Looked up in the loaded module, so that the check runs on the shared library's copy of the
  // function and not on the one linked into the test.
  auto get = reinterpret_cast<GetErrInfo>(zul::platform::FindSymbol(library, "ZUL_GetErrInfo"));
  ASSERT_NE(get, nullptr);
  CheckTextIsPerThread(get);
  // The check has joined its thread, so no call is still running in the library when it is
  // released.
  zul::platform::ReleaseModule(library);
}

// A0 and A4 are the PKCS#11 codes for a wrong and a locked PIN. Other details of the login
// category use the placeholder, as 0x6100A1 does above.
TEST(ErrText, LoginHasTwoFixedTexts) {
  EXPECT_EQ(Text(0x6100A0), "[登录失败,口令错]");
  EXPECT_EQ(Text(0x6100A4), "[登录失败,口令已锁定，请申请解锁]");
}

TEST(ErrText, PlainTextsHideTheDetail) {
  EXPECT_EQ(Text(0x270005), "[输入错]");
  EXPECT_EQ(Text(0x110000), "[未找到可用的USBKEY驱动]");
  EXPECT_EQ(Text(0x7d0001), "[取Slot列表错]");
  EXPECT_EQ(Text(0x450003), "[RSA私钥运算<dorivar>失败]");
}

// Without a known category nothing is cut off: 0x250000 shows as 00250000. It lies between two
// categories of the table, so gaps count as unknown too.
TEST(ErrText, UnknownCodesShowWhole) {
  for (uint32_t code :
       {0x250000u, 0x010000u, 0x7F0000u, 0xFFFFFFFFu, 0x380000u, 0x390000u, 0x3d0000u, 0u}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "[未知错误<%08x>]", code);
    EXPECT_EQ(Text(code), expected);
  }
}

// Every category of the table, walked once: the text and whether it shows
// the detail.
TEST(ErrText, EveryCategoryOfTheTable) {
  const Case table[] = {
      {0x20000, "[取证书信息失败<%08x>]"},
      {0x30000, "[拆分DER编码错<%08x>]"},
      {0x40000, "[PEM解码失败<%08x>]"},
      {0x50000, "[PEM编码失败<%08x>]"},
      {0x70000, "[验证证书时从证书中取待签数据错<%08x>]"},
      {0x80000, "[解P10包错<%08x>]"},
      {0x90000, "[编码发布证书错<%08x>]"},
      {0x100000, "[未找到符合本系统的卡(KEY)]"},
      {0x110000, "[未找到可用的USBKEY驱动]"},
      {0x120000, "[pFunctionList句柄无效]"},
      {0x130000, "[SessionID无效]"},
      {0x140000, "[Session句柄无效]"},
      {0x150000, "[LoginID无效]"},
      {0x160000, "[pFunctionList句柄冲突]"},
      {0x170000, "[SessionID冲突]"},
      {0x180000, "[Session句柄冲突]"},
      {0x190000, "[LoginID标识冲突]"},
      {0x1a0000, "[密钥容器非空]"},
      {0x1b0000, "[设备号无效]"},
      {0x1c0000, "[公私钥对模数长度错]"},
      {0x1d0000, "[DER编码私钥格式错]"},
      {0x1e0000, "[对称算法数据分组长度错]"},
      {0x1f0000, "[摘要算法机制错]"},
      {0x200000, "[数字信封类型错]"},
      {0x210000, "[公钥加密失败]"},
      {0x220000, "[查找对象数量错,数量值=%08x]"},
      {0x230000, "[验签失败]"},
      {0x240000, "[无卡(KEY)]"},
      {0x260000, "[摘要结果长度错]"},
      {0x270000, "[输入错]"},
      {0x280000, "[申请空间失败]"},
      {0x290000, "[内存溢出]"},
      {0x2a0000, "[数据对比不一致]"},
      {0x2b0000, "[对称密钥长度错]"},
      {0x330000, "[未找到指定设备号的设备]"},
      {0x3b0000, "[不支持该功能]"},
      {0x450000, "[RSA私钥运算<dorivar>失败]"},
      {0x460000, "[RSA公钥运算<dorivar>失败]"},
      {0x470000, "[RSA生成密钥对<dorivar>失败]"},
      {0x600000, "[打开设备失败<%08x>]"},
      {0x610000, "[登录失败<%08x>]"},
      {0x620000, "[注销失败<%08x>]"},
      {0x630000, "[关闭设备失败<%08x>]"},
      {0x640000, "[中止运行库失败<%08x>]"},
      {0x650000, "[设置口令失败<%08x>]"},
      {0x660000, "[初始化用户口令失败<%08x>]"},
      {0x670000, "[生成公私钥对失败<%08x>]"},
      {0x680000, "[获取对象属性失败<%08x>]"},
      {0x690000, "[摘要初始化失败<%08x>]"},
      {0x6a0000, "[单包摘要失败<%08x>]"},
      {0x6b0000, "[初始化Token失败<%08x>]"},
      {0x6c0000, "[结束摘要失败<%08x>]"},
      {0x6d0000, "[多包摘要失败<%08x>]"},
      {0x6e0000, "[结束对象查找失败<%08x>]"},
      {0x6f0000, "[查找对象初始化失败<%08x>]"},
      {0x700000, "[查找对象失败<%08x>]"},
      {0x710000, "[创建对象失败<%08x>]"},
      {0x720000, "[签名初始化失败<%08x>]"},
      {0x730000, "[签名失败<%08x>]"},
      {0x740000, "[数据解密失败<%08x>]"},
      {0x750000, "[解密初始化失败<%08x>]"},
      {0x760000, "[销毁对象失败<%08x>]"},
      {0x770000, "[设置对象属性失败<%08x>]"},
      {0x780000, "[加密初始化失败<%08x>]"},
      {0x790000, "[加密失败<%08x>]"},
      {0x7a0000, "[结束加密失败<%08x>]"},
      {0x7b0000, "[解密失败<%08x>]"},
      {0x7c0000, "[解密结束失败<%08x>]"},
      {0x7d0000, "[取Slot列表错]"},
      {0x7e0000, "[取Token信息错<%08x>]"},
  };
  for (const Case& c : table) {
    // A detail that is not zero shows whether a text prints or hides it: 0x611234 gives 00001234,
    // 0x271234 just the plain text. It also keeps the login category clear of its two fixed texts.
    const uint32_t code = c.code + 0x1234;
    char expected[64];
    // Texts without a placeholder ignore the extra argument, so one call serves both kinds.
    std::snprintf(expected, sizeof expected, c.text, 0x1234u);
    EXPECT_EQ(Text(code), expected) << std::hex << c.code;
  }
}

TEST(ErrText, OneSharedBuffer) {
  const char* first = ZUL_GetErrInfo(0x270000);
  // The copy keeps the first text for the comparison below, as the second call writes over it in
  // place.
  std::string copy = first;
  const char* second = ZUL_GetErrInfo(0x110000);
  EXPECT_EQ(first, second);
  EXPECT_NE(std::string(first), copy);
}

}  // namespace
