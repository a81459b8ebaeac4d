# Every dependency comes from the system's packages (scripts/dependencies installs them).
# libcurl, libxml2 and libzip are found for their headers only: the program loads them at run time.
find_package(PkgConfig REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(LibXml2 REQUIRED)
# libzip's CMake package names its command-line tools, which Debian ships separately: use pkg-config.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih)
