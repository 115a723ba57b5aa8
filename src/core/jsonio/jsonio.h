// JSON text in and out, without a document tree: the layer under the
// reflective codec (core/json). Its headers, each of its own rank:
//
//   reader.h      JsonReader: a pull reader over a byte buffer or a stream
//   writer.h      JsonWriter: an appending writer
//   attachment.h  a typed slot that readers and writers carry for the code
//                 that drives them
//
// scan_detail.h holds the byte scanners that the reader's and writer's
// inline code needs (namespace jsonio::internal); testecho.h is test
// support.
#ifndef SORVIK_CORE_JSONIO_JSONIO_H_
#define SORVIK_CORE_JSONIO_JSONIO_H_

#include "core/jsonio/attachment.h"
#include "core/jsonio/reader.h"
#include "core/jsonio/writer.h"

#endif  // SORVIK_CORE_JSONIO_JSONIO_H_
