# The embedded page: the front end is built with Vite into the build folder,
# every file of its output is compressed with the `brotli` tool, and a
# generated source file holds them as the asset table (library
# kvn_frontend_assets, linked by the launcher executable only).
# node and npm are found when the build runs, through scripts/with-node (the
# Node that scripts/bootstrap may install into tools/node comes first), never
# cached here: a path cached at configure time would keep an older Node.
set(KVN_WITH_NODE ${PROJECT_SOURCE_DIR}/scripts/with-node)
find_program(KVN_BROTLI brotli REQUIRED)

set(KVN_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(KVN_FRONTEND_DIST ${CMAKE_CURRENT_BINARY_DIR}/frontend-dist)
set(KVN_FRONTEND_STAMP ${CMAKE_CURRENT_BINARY_DIR}/frontend-dist.stamp)
set(KVN_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/frontend_assets.generated.cpp)

file(GLOB_RECURSE KVN_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${KVN_FRONTEND_DIR}/src/*
  ${KVN_FRONTEND_DIR}/public/*)
# The page shows the build's version (project() VERSION) until the shell
# answers; the file changes only with the version, so a new version builds
# the page again and nothing else does.
set(KVN_FRONTEND_VERSION_FILE ${CMAKE_CURRENT_BINARY_DIR}/frontend-version.txt)
file(CONFIGURE OUTPUT ${KVN_FRONTEND_VERSION_FILE} CONTENT "${CMAKE_PROJECT_VERSION}\n")

list(APPEND KVN_FRONTEND_SOURCES
  ${KVN_FRONTEND_VERSION_FILE}
  ${KVN_FRONTEND_DIR}/index.html
  ${KVN_FRONTEND_DIR}/package.json
  ${KVN_FRONTEND_DIR}/package-lock.json
  ${KVN_FRONTEND_DIR}/vite.config.ts
  ${KVN_FRONTEND_DIR}/tsconfig.json)

add_custom_command(
  OUTPUT ${KVN_FRONTEND_STAMP}
  COMMAND ${CMAKE_COMMAND} -DWITH_NODE=${KVN_WITH_NODE} -DFRONTEND_DIR=${KVN_FRONTEND_DIR} -DOUT_DIR=${KVN_FRONTEND_DIST}
          -DSTAMP=${KVN_FRONTEND_STAMP} -DVERSION=${CMAKE_PROJECT_VERSION} -P ${CMAKE_CURRENT_SOURCE_DIR}/frontend_build.cmake
  DEPENDS ${KVN_FRONTEND_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/frontend_build.cmake
  COMMENT "Building the front end with Vite"
  VERBATIM)

add_custom_command(
  OUTPUT ${KVN_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -DBROTLI=${KVN_BROTLI} -DDIST=${KVN_FRONTEND_DIST}
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/frontend-br -DOUT=${KVN_ASSETS_CPP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cmake
  DEPENDS ${KVN_FRONTEND_STAMP} ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cmake
  COMMENT "Compressing and embedding the front end"
  VERBATIM)

add_library(kvn_frontend_assets STATIC ${KVN_ASSETS_CPP})
target_link_libraries(kvn_frontend_assets PUBLIC kvn_shell)
add_library(kvn::frontend_assets ALIAS kvn_frontend_assets)
