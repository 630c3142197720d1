/*
 * format/result_format.h: the bytes of a result file, for everything that
 * writes or rewrites one: the Valgrind tool, brax's compressor, the test
 * writer, and zemloclient's reader and its own writers. What the bytes mean
 * is docs/result-format.md; the sizes, codes and keys are here, once.
 *
 * Plain C with no library calls, so that the tool can include it inside
 * Valgrind's core, which has no C library. All integers are little-endian.
 *
 * File:    u16 version | records, back to back, up to the end of the file
 * Record:  u16 type | u16 record version | u32 stored size | u32 plain size
 *          (plain size 0: the payload is stored as it is; otherwise it is a
 *          zlib stream that inflates to that many bytes)
 * String:  4 key bytes | u16 text length n | n text bytes
 * Block:   u32 id | u32 parent id | u8 type | u16 name length L | L bytes
 *          u64 instances | u64 instructions | u16 entries N
 *          N x (u64 value64, u32 value32) | u8 maps M | M maps
 * Map:     u16 side W | u16 address size | u8 scale shift
 *          W x W u64 cells, row by row | W u64 edge list 1 | W u64 edge list 2
 */
#ifndef ZEMLO_RESULT_FORMAT_H
#define ZEMLO_RESULT_FORMAT_H

#include <stdint.h>

#define ZRES_FILE_VERSION 1 /* what writers write; readers take 0 and 1 */
#define ZRES_VERSION_BYTES 2

#define ZRES_RECORD_STRING 0
#define ZRES_RECORD_DATA 1
#define ZRES_RECORD_VERSION 1 /* readers take 0 and 1 and pass over others */
#define ZRES_RECORD_HEADER_BYTES 12

#define ZRES_STRING_HEAD_BYTES 6 /* key and length */
#define ZRES_STRING_MAX 65535

#define ZRES_BLOCK_MIN_BYTES 30 /* empty name, no entries, no maps */
#define ZRES_ENTRY_BYTES 12
#define ZRES_MAP_HEAD_BYTES 5
#define ZRES_MAX_MAPS 255
#define ZRES_NAME_MAX 65535

/* Block types. */
#define ZRES_TYPE_SITE 0
#define ZRES_TYPE_TASK 1
#define ZRES_TYPE_UNKNOWN 2

/* Keys of the string records the tool writes (docs/result-format.md says
 * what each text holds). Readers of the specified format pass over every
 * string record, so new keys never break them. */
#define ZRES_KEY_MODULE "zmod"        /* "<number> <path>": a module callstacks name */
#define ZRES_KEY_RUN "zrun"           /* the run: pid, rank, program, inclusive, ... */
#define ZRES_KEY_STATS "zbst"         /* one block's figures: reads, writes, lines, strides */
#define ZRES_KEY_PLACE "zloc"         /* one block's place in the code */
#define ZRES_KEY_FRAME "zfrm"         /* one callstack frame, symbolized */
#define ZRES_KEY_END "zend"           /* last record of a complete file */
#define ZRES_KEY_OBJECT "zobj"        /* one data object: global, heap site, stack, mapping */
#define ZRES_KEY_OBJECT_COUNTS "zobc" /* one block's accesses per data object */

/* ---- writing ---- */

static inline uint8_t* zres_put(uint8_t* p, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) p[i] = (uint8_t)(value >> (8 * i));
  return p + bytes;
}

static inline uint8_t* zres_put_bytes(uint8_t* p, const void* from, uint32_t n) {
  const uint8_t* s = (const uint8_t*)from;
  for (uint32_t i = 0; i < n; ++i) p[i] = s[i];
  return p + n;
}

static inline uint8_t* zres_put_record_header(uint8_t* p, uint16_t type, uint16_t version,
                                              uint32_t stored_size, uint32_t plain_size) {
  p = zres_put(p, type, 2);
  p = zres_put(p, version, 2);
  p = zres_put(p, stored_size, 4);
  return zres_put(p, plain_size, 4);
}

/* A whole string record, header included: ZRES_RECORD_HEADER_BYTES +
 * zres_string_payload_size(n) bytes. */
static inline uint32_t zres_string_payload_size(uint32_t text_length) {
  return ZRES_STRING_HEAD_BYTES + text_length;
}
static inline uint8_t* zres_put_string_record(uint8_t* p, const char key[4], const char* text,
                                              uint16_t text_length) {
  p = zres_put_record_header(p, ZRES_RECORD_STRING, ZRES_RECORD_VERSION,
                             zres_string_payload_size(text_length), 0);
  p = zres_put_bytes(p, key, 4);
  p = zres_put(p, text_length, 2);
  return zres_put_bytes(p, text, text_length);
}

/* The head of a block record: everything before the callstack entries.
 * Then come `entries` x zres_put_entry, one map count byte and the maps. */
static inline uint32_t zres_block_head_size(uint16_t name_length) {
  return 29 + (uint32_t)name_length;
}
static inline uint8_t* zres_put_block_head(uint8_t* p, uint32_t id, uint32_t parent_id,
                                           uint8_t type, const char* name, uint16_t name_length,
                                           uint64_t instances, uint64_t instructions,
                                           uint16_t entries) {
  p = zres_put(p, id, 4);
  p = zres_put(p, parent_id, 4);
  p = zres_put(p, type, 1);
  p = zres_put(p, name_length, 2);
  p = zres_put_bytes(p, name, name_length);
  p = zres_put(p, instances, 8);
  p = zres_put(p, instructions, 8);
  return zres_put(p, entries, 2);
}
static inline uint8_t* zres_put_entry(uint8_t* p, uint64_t value64, uint32_t value32) {
  p = zres_put(p, value64, 8);
  return zres_put(p, value32, 4);
}

/* A map is its head, side x side cells, then the two edge lists. */
static inline uint64_t zres_map_size(uint32_t side) {
  return ZRES_MAP_HEAD_BYTES + 8 * (uint64_t)side * side + 16 * (uint64_t)side;
}
static inline uint8_t* zres_put_map_head(uint8_t* p, uint16_t side, uint16_t addr_size,
                                         uint8_t scale_shift) {
  p = zres_put(p, side, 2);
  p = zres_put(p, addr_size, 2);
  return zres_put(p, scale_shift, 1);
}

/* ---- reading ---- */

static inline uint64_t zres_get(const uint8_t* p, unsigned bytes) {
  uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value |= (uint64_t)p[i] << (8 * i);
  return value;
}

#endif /* ZEMLO_RESULT_FORMAT_H */
