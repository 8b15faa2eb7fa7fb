// Visibility of the host library's public types and functions.
//
// The component library is built with hidden visibility; every host type it
// uses across the library boundary (interfaces, exceptions) must therefore be
// exported from the host library with its run-time type information, so that
// catching a host exception or comparing an interface type means the same
// thing on both sides.
#pragma once

#define KORVEL_HOST_API __attribute__((visibility("default")))
