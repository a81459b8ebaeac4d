#pragma once

// The types and constants only: the functions come through libzip_api(), as the executable does
// not link libzip (a launch never opens a package).
#include <zip.h>

namespace quarzel {

// The libzip functions the package extraction uses, bound from the library at run time.
struct LibzipApi
{
  decltype(&zip_error_init) error_init;
  decltype(&zip_error_init_with_code) error_init_with_code;
  decltype(&zip_error_fini) error_fini;
  decltype(&zip_error_strerror) error_strerror;
  decltype(&zip_error_set) error_set;
  decltype(&zip_error_to_data) error_to_data;
  decltype(&zip_source_function_create) source_function_create;
  decltype(&zip_source_seek_compute_offset) source_seek_compute_offset;
  decltype(&zip_source_free) source_free;
  decltype(&zip_open_from_source) open_from_source;
  decltype(&zip_discard) discard;
  decltype(&zip_strerror) strerror;
  decltype(&zip_get_num_entries) get_num_entries;
  decltype(&zip_stat_init) stat_init;
  decltype(&zip_stat_index) stat_index;
  decltype(&zip_fopen_index) fopen_index;
  decltype(&zip_fread) fread;
  decltype(&zip_fclose) fclose;
  decltype(&zip_file_strerror) file_strerror;
};

// Loads libzip on the first call; later calls return the same table. Throws Error("Cannot load
// <library>: <reason>") when the library or one of its functions is missing.
const LibzipApi& libzip_api();

} // namespace quarzel
