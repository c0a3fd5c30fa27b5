# Third-party libraries, all from Debian packages (scripts/setup.sh installs them); their headers are
# system includes so that their warnings never show in the build.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread date_time filesystem)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(MODBUS REQUIRED IMPORTED_TARGET libmodbus)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
find_library(ODB_LIB odb REQUIRED)
find_library(ODB_SQLITE_LIB odb-sqlite REQUIRED)
find_library(ODB_BOOST_LIB odb-boost REQUIRED)
find_library(WPA_CLIENT_LIB NAMES libwpa_client.a wpa_client REQUIRED)
find_path(LOKI_INCLUDE_DIR loki/Singleton.h REQUIRED)
find_library(LOKI_LIB loki REQUIRED)
find_program(ODB_COMPILER odb REQUIRED)

add_library(corvane_deps INTERFACE)
target_include_directories(corvane_deps SYSTEM INTERFACE ${Boost_INCLUDE_DIRS} ${LOKI_INCLUDE_DIR})
target_compile_definitions(corvane_deps INTERFACE SPDLOG_FMT_EXTERNAL BOOST_BIND_GLOBAL_PLACEHOLDERS)
target_link_libraries(corvane_deps INTERFACE
  spdlog::spdlog fmt::fmt PkgConfig::JSONCPP PkgConfig::MODBUS PkgConfig::SQLITE3
  ${ODB_BOOST_LIB} ${ODB_SQLITE_LIB} ${ODB_LIB} ${WPA_CLIENT_LIB} ${LOKI_LIB}
  Boost::system Boost::thread Boost::date_time Boost::filesystem Threads::Threads ${CMAKE_DL_LIBS})
