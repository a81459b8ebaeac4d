/*
 * Fills a table of libzip function pointers by symbol name on first use and hands out that one
 * table by reference. The pointers outlive the local library object that resolved them, so the
 * library has to stay mapped after that object is destroyed.
 */
#include "libraries/libzip_api.h"

#include "common/build_config.h"
#include "platform/shared_library.h"

namespace quarzel {

namespace {

// The build found the library under this name (its SONAME on Linux).
constexpr const char* k_libzip_library = QUARZEL_LIBZIP_RUNTIME_NAME;

LibzipApi load_libzip()
{
  const platform::SharedLibrary library(k_libzip_library);
  // Value-initialised, so a field added to the struct without a bind line here stays null and
  // fails only when called, not at load.
  LibzipApi api{};
  library.bind(api.error_init, "zip_error_init");
  library.bind(api.error_init_with_code, "zip_error_init_with_code");
  library.bind(api.error_fini, "zip_error_fini");
  library.bind(api.error_strerror, "zip_error_strerror");
  library.bind(api.error_set, "zip_error_set");
  library.bind(api.error_to_data, "zip_error_to_data");
  library.bind(api.source_function_create, "zip_source_function_create");
  library.bind(api.source_seek_compute_offset, "zip_source_seek_compute_offset");
  library.bind(api.source_free, "zip_source_free");
  library.bind(api.open_from_source, "zip_open_from_source");
  library.bind(api.discard, "zip_discard");
  library.bind(api.strerror, "zip_strerror");
  library.bind(api.get_num_entries, "zip_get_num_entries");
  library.bind(api.stat_init, "zip_stat_init");
  library.bind(api.stat_index, "zip_stat_index");
  library.bind(api.fopen_index, "zip_fopen_index");
  library.bind(api.fread, "zip_fread");
  library.bind(api.fclose, "zip_fclose");
  library.bind(api.file_strerror, "zip_file_strerror");
  return api;
}

} // namespace

const LibzipApi& libzip_api()
{
  // Initialising a function-local static is thread-safe; if loading throws, it stays uninitialised
  // and the next call tries again.
  static const LibzipApi api = load_libzip();
  return api;
}

} // namespace quarzel
