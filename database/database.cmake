# The object-relational mapping of the persistent records: the ODB compiler turns the record header
# into the mapping code (SQLite back end, Boost date-time and smart-pointer profiles, queries, prepared
# queries (kept on the connection for the curve saves) and the embedded schema function), which is
# compiled into the database layer.
set(_odb_hdr ${CMAKE_SOURCE_DIR}/database/PersistentRecords.h)
set(_odb_out ${CMAKE_BINARY_DIR}/odb-gen)
set(_odb_gen ${_odb_out}/database/PersistentRecords-odb.cxx
             ${_odb_out}/database/PersistentRecords-odb.hxx
             ${_odb_out}/database/PersistentRecords-odb.ixx)

# The generated files include each other and the record header as "database/...".
add_custom_command(
  OUTPUT ${_odb_gen}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_odb_out}/database
  COMMAND ${ODB_COMPILER} -d sqlite --generate-query --generate-prepared --generate-schema --std c++11
          -I/usr/include -I${CMAKE_SOURCE_DIR} -I${LOKI_INCLUDE_DIR}
          --profile boost/date-time --profile boost/smart-ptr
          --include-prefix database --output-dir ${_odb_out}/database
          ${_odb_hdr}
  DEPENDS ${_odb_hdr}
  COMMENT "ODB: mapping the persistent records"
  VERBATIM)

set(_odb_cxx ${_odb_out}/database/PersistentRecords-odb.cxx)
# Generated code: compiled without warnings of its own.
set_source_files_properties(${_odb_cxx} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
target_sources(corvane_database PRIVATE ${_odb_cxx})
target_include_directories(corvane_database PUBLIC ${_odb_out})
target_include_directories(corvane_objs INTERFACE ${_odb_out})
