/* Shared by the examples; see common.h. */
#include "common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

uint32_t example_start(int needs_token) {
  const char* log_dir = getenv("ZUL_LOG_DIR");
  const char* configuration = getenv("ZUL_CONFIG");
  uint32_t rc;
#if !defined(_WIN32)
  setlocale(LC_ALL, "");
#endif
  /* First, so that initialisation is logged too. 1 means the directory is set. */
  if (log_dir != NULL && ZUL_InitLogFile(log_dir) != 1)
    fprintf(stderr, "log directory %s not usable or not purged\n", log_dir);
  if (!needs_token) return ZUL_OK;
  if (configuration == NULL) {
    fprintf(stderr,
            "set ZUL_CONFIG to the configuration string (library|algorithm|app|container|)\n");
    return ZUL_ERR_INPUT;
  }
  rc = ZUL_DllInitialize(configuration);
  if (rc != ZUL_OK) example_report("ZUL_DllInitialize", rc);
  return rc;
}

int example_finish(int status) {
  ZUL_DllFinalize();
  return status;
}

const char* example_pin(void) {
  const char* pin = getenv("ZUL_PIN");
  if (pin == NULL || pin[0] == '\0') fprintf(stderr, "set ZUL_PIN to the user PIN\n");
  return pin != NULL && pin[0] != '\0' ? pin : NULL;
}

#if defined(_WIN32)
/* UTF-16 of a code page 936 text; null when it does not convert. */
static wchar_t* to_wide(const char* text, size_t length, int* wide_length) {
  wchar_t* wide;
  *wide_length = MultiByteToWideChar(936, 0, text, (int)length, NULL, 0);
  if (*wide_length <= 0) return NULL;
  wide = (wchar_t*)malloc(sizeof(wchar_t) * (size_t)*wide_length);
  if (wide != NULL) MultiByteToWideChar(936, 0, text, (int)length, wide, *wide_length);
  return wide;
}

/* The console takes UTF-16; a file or pipe gets the bytes as they are when
 * the ANSI code page is 936 already, else UTF-8. */
static void put_text(FILE* stream, const char* text, size_t length) {
  HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode, written;
  int wide_length = 0, utf8_length;
  const int console = GetConsoleMode(handle, &mode) != 0;
  wchar_t* wide =
      length != 0 && (console || GetACP() != 936) ? to_wide(text, length, &wide_length) : NULL;
  char* utf8;
  if (wide == NULL) {
    fwrite(text, 1, length, stream);
  } else if (console) {
    fflush(stream);
    WriteConsoleW(handle, wide, (DWORD)wide_length, &written, NULL);
  } else {
    utf8_length = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, NULL, 0, NULL, NULL);
    utf8 = (char*)malloc((size_t)(utf8_length > 0 ? utf8_length : 1));
    if (utf8 != NULL && utf8_length > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, utf8, utf8_length, NULL, NULL);
      fwrite(utf8, 1, (size_t)utf8_length, stream);
    }
    free(utf8);
  }
  free(wide);
}
#else
/* iconv from GBK to the locale's encoding (UTF-8 in the plain C locale,
 * which has no room for these characters). Bytes that do not convert are
 * shown as '?'. */
static void put_text(FILE* stream, const char* text, size_t length) {
  const char* charset = nl_langinfo(CODESET);
  char* in = (char*)text;
  size_t in_left = length;
  iconv_t cd;
  if (charset == NULL || charset[0] == '\0' || strcmp(charset, "ANSI_X3.4-1968") == 0)
    charset = "UTF-8";
  cd = iconv_open(charset, "GBK");
  if (cd == (iconv_t)-1) {
    fwrite(text, 1, length, stream);
    return;
  }
  while (in_left > 0) {
    char buffer[256];
    char* out = buffer;
    size_t out_left = sizeof buffer;
    size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
    fwrite(buffer, 1, sizeof buffer - out_left, stream);
    if (rc == (size_t)-1 && out_left == sizeof buffer) {
      fputc('?', stream); /* not code page 936: skip one byte */
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
}
#endif

void example_print(const char* label, const char* text, size_t length) {
  if (length == (size_t)-1) length = strlen(text);
  printf("%s: ", label);
  fflush(stdout);
  put_text(stdout, text, length);
  fputc('\n', stdout);
  fflush(stdout);
}

void example_report(const char* call, uint32_t code) {
  /* Copy the text at once: the next call on this thread overwrites it. */
  const char* text = ZUL_GetErrInfo(code);
  fflush(stdout); /* what was printed before comes first */
  fprintf(stderr, "%s failed: 0x%08lx ", call, (unsigned long)code);
  fflush(stderr);
  put_text(stderr, text, strlen(text));
  fputc('\n', stderr);
}

char* example_read_file(const char* path, uint32_t* length, int text) {
  FILE* f = fopen(path, "rb");
  char* data;
  long size;
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET)) {
    fprintf(stderr, "cannot read %s\n", path);
    if (f != NULL) fclose(f);
    return NULL;
  }
  data = (char*)malloc((size_t)size + 1);
  if (data == NULL || fread(data, 1, (size_t)size, f) != (size_t)size) {
    fprintf(stderr, "cannot read %s\n", path);
    free(data);
    fclose(f);
    return NULL;
  }
  fclose(f);
  while (text && size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r')) --size;
  data[size] = '\0';
  *length = (uint32_t)size;
  return data;
}

int example_write_file(const char* path, const void* data, size_t length) {
  FILE* f = fopen(path, "wb");
  int ok = f != NULL && fwrite(data, 1, length, f) == length;
  if (f != NULL && fclose(f) != 0) ok = 0;
  if (!ok) fprintf(stderr, "cannot write %s\n", path);
  return ok ? 0 : 1;
}
