// libcurl is opened at its first use instead of being linked. Its
// dependency tree (TLS, Kerberos, LDAP, SSH, ...) is most of what the
// dynamic loader does at start-up, and `version`, `--help` and shell
// completion never touch the network. The functions below carry libcurl's
// own names and signatures, so the transport calls libcurl as usual; each one
// forwards to the loaded library. The program does not export these
// definitions, so libcurl's calls into itself still reach its own code.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

#include "base/error.hpp"

namespace {

struct Curl {
  void* handle = nullptr;
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_free) free;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_unescape) easy_unescape;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_strerror) multi_strerror;
};

template <typename F>
void bind(void* handle, F& fn, const char* name) {
  void* sym = dlsym(handle, name);
  if (!sym) throw dz::Error(std::string("load libcurl: missing ") + name);
  fn = reinterpret_cast<F>(sym);
}

Curl open() {
  Curl c;
  c.handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!c.handle) {
    const char* why = dlerror();
    throw dz::Error(std::string("load libcurl: ") + (why ? why : "unknown error"));
  }
  bind(c.handle, c.global_init, "curl_global_init");
  bind(c.handle, c.free, "curl_free");
  bind(c.handle, c.easy_init, "curl_easy_init");
  bind(c.handle, c.easy_cleanup, "curl_easy_cleanup");
  bind(c.handle, c.easy_reset, "curl_easy_reset");
  bind(c.handle, c.easy_setopt, "curl_easy_setopt");
  bind(c.handle, c.easy_getinfo, "curl_easy_getinfo");
  bind(c.handle, c.easy_perform, "curl_easy_perform");
  bind(c.handle, c.easy_strerror, "curl_easy_strerror");
  bind(c.handle, c.easy_pause, "curl_easy_pause");
  bind(c.handle, c.easy_unescape, "curl_easy_unescape");
  bind(c.handle, c.slist_append, "curl_slist_append");
  bind(c.handle, c.slist_free_all, "curl_slist_free_all");
  bind(c.handle, c.url, "curl_url");
  bind(c.handle, c.url_set, "curl_url_set");
  bind(c.handle, c.url_get, "curl_url_get");
  bind(c.handle, c.url_cleanup, "curl_url_cleanup");
  bind(c.handle, c.multi_init, "curl_multi_init");
  bind(c.handle, c.multi_cleanup, "curl_multi_cleanup");
  bind(c.handle, c.multi_setopt, "curl_multi_setopt");
  bind(c.handle, c.multi_add_handle, "curl_multi_add_handle");
  bind(c.handle, c.multi_remove_handle, "curl_multi_remove_handle");
  bind(c.handle, c.multi_perform, "curl_multi_perform");
  bind(c.handle, c.multi_poll, "curl_multi_poll");
  bind(c.handle, c.multi_info_read, "curl_multi_info_read");
  bind(c.handle, c.multi_wakeup, "curl_multi_wakeup");
  bind(c.handle, c.multi_strerror, "curl_multi_strerror");
  return c;
}

// Passes a setopt call's variadic argument on with the type that its
// option number says, as libcurl itself reads it.
template <class Result, class Handle, class Option>
Result forwardOption(Result (*setopt)(Handle*, Option, ...), Handle* h, Option option, va_list ap) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return setopt(h, option, va_arg(ap, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return setopt(h, option, va_arg(ap, void*));
  if (option < CURLOPTTYPE_OFF_T) return setopt(h, option, va_arg(ap, void (*)()));
  if (option < CURLOPTTYPE_BLOB) return setopt(h, option, va_arg(ap, curl_off_t));
  return setopt(h, option, va_arg(ap, void*));
}

// Loaded once; a failed load is retried by the next call (the static's
// initialiser throws) and reported as "load libcurl: …".
const Curl& lib() {
  static const Curl c = open();
  return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return lib().global_init(flags); }
void curl_free(void* p) { lib().free(p); }

CURL* curl_easy_init(void) { return lib().easy_init(); }
void curl_easy_cleanup(CURL* curl) { lib().easy_cleanup(curl); }
void curl_easy_reset(CURL* curl) { lib().easy_reset(curl); }
CURLcode curl_easy_perform(CURL* curl) { return lib().easy_perform(curl); }
const char* curl_easy_strerror(CURLcode code) { return lib().easy_strerror(code); }
CURLcode curl_easy_pause(CURL* handle, int bitmask) { return lib().easy_pause(handle, bitmask); }
char* curl_easy_unescape(CURL* handle, const char* input, int inlength, int* outlength) {
  return lib().easy_unescape(handle, input, inlength, outlength);
}

// libcurl declares an enum as the last named parameter of these three, and
// clang warns that va_start on a parameter that undergoes promotion is
// undefined (-Wvarargs). These enums hold only int values, so promotion
// leaves them as they are; the signatures must stay libcurl's.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLcode rc = forwardOption(lib().easy_setopt, curl, option, ap);
  va_end(ap);
  return rc;
}

// Every information item is returned through one pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return lib().easy_getinfo(curl, info, out);
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLMcode rc = forwardOption(lib().multi_setopt, multi, option, ap);
  va_end(ap);
  return rc;
}

#ifdef __clang__
#pragma clang diagnostic pop
#endif

curl_slist* curl_slist_append(curl_slist* list, const char* s) { return lib().slist_append(list, s); }
void curl_slist_free_all(curl_slist* list) { lib().slist_free_all(list); }

CURLU* curl_url(void) { return lib().url(); }
void curl_url_cleanup(CURLU* handle) { lib().url_cleanup(handle); }
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return lib().url_set(handle, what, part, flags);
}
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return lib().url_get(handle, what, part, flags);
}

CURLM* curl_multi_init(void) { return lib().multi_init(); }
CURLMcode curl_multi_cleanup(CURLM* multi) { return lib().multi_cleanup(multi); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) { return lib().multi_add_handle(multi, easy); }
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) { return lib().multi_remove_handle(multi, easy); }
CURLMcode curl_multi_perform(CURLM* multi, int* running) { return lib().multi_perform(multi, running); }
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int extraNr, int timeoutMs, int* ret) {
  return lib().multi_poll(multi, extra, extraNr, timeoutMs, ret);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) { return lib().multi_info_read(multi, queued); }
CURLMcode curl_multi_wakeup(CURLM* multi) { return lib().multi_wakeup(multi); }
const char* curl_multi_strerror(CURLMcode code) { return lib().multi_strerror(code); }

}  // extern "C"
