// What libry.so exports to a host: the declarations of the host interface
// under include/ry/ carry RY_HOST_API; everything else in the library is
// hidden.
#pragma once

#if defined(__GNUC__)
#define RY_HOST_API __attribute__((visibility("default")))
#else
#define RY_HOST_API
#endif
