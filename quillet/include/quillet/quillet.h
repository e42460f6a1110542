/* The library's C interface: one exported symbol, initQuillet, which gives the module
 * table. No exception crosses this interface; calls are serialised inside the library. */
#ifndef QUILLET_QUILLET_H
#define QUILLET_QUILLET_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUILLET_MODULE_NAME "Quillet"
#define QUILLET_API_VERSION 1013

/* Status of a call. */
enum {
  QUILLET_OK = 0,
  QUILLET_RUNTIME_ERROR = 1,  /* the message is in the result */
  QUILLET_ENCODING_ERROR = 2, /* a text argument holds a character outside ASCII */
  QUILLET_TYPE_ERROR = 3      /* wrong number or kind of arguments */
};

/* Kinds of arguments and results. */
enum { QUILLET_BYTES = 0, QUILLET_TEXT = 1 /* UTF-8 */ };

typedef struct QuilletArg {
  int kind;
  const unsigned char* data;
  size_t length;
} QuilletArg;

/* On success the value, on failure the error's message (QUILLET_TEXT). Filled by every
 * call, also when it fails; release with the module's freeResult. */
typedef struct QuilletResult {
  int kind;
  unsigned char* data;
  size_t length;
} QuilletResult;

typedef int (*QuilletFunction)(const QuilletArg* args, size_t count, QuilletResult* result);

typedef struct QuilletMethod {
  const char* name;
  QuilletFunction function;
  const char* doc;
} QuilletMethod;

typedef struct QuilletModule {
  int apiVersion;
  const char* name;
  const char* doc;
  size_t methodCount;
  const QuilletMethod* methods;
  void (*freeResult)(QuilletResult* result);
} QuilletModule;

typedef const QuilletModule* (*QuilletInitFunction)(void);

/* The module table; static, valid while the library stays loaded. */
__attribute__((visibility("default"))) const QuilletModule* initQuillet(void);

#ifdef __cplusplus
}
#endif

#endif
