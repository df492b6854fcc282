# Installs the front end's packages when they are missing or older than the
# lock file, then runs the Vite build into OUT_DIR with the build's VERSION.
# node and npm come through WITH_NODE (scripts/with-node), so the Node that
# scripts/bootstrap installed is used even when an older one is first on the
# caller's PATH.
set(modules ${FRONTEND_DIR}/node_modules)

# Vite 8 needs Node.js 20.19 or newer (22.12 or newer on the 22 line); an
# older one fails deep inside the tool chain with a message about a missing
# export, so say what is wrong first.
execute_process(COMMAND sh ${WITH_NODE} node --version
                OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end build needs Node.js 20.19 or newer and found none: run scripts/bootstrap")
endif()
string(REGEX MATCH "^v([0-9]+)\\.([0-9]+)" _ "${node_version}")
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
if(NOT major OR (major LESS 20) OR (major EQUAL 20 AND minor LESS 19) OR (major EQUAL 21)
   OR (major EQUAL 22 AND minor LESS 12))
  message(FATAL_ERROR "the front-end build needs Node.js 20.19 or newer (22.12 or newer on the 22 line), "
                      "found ${node_version}: run scripts/bootstrap, which installs one into tools/node")
endif()

set(need_ci FALSE)
if(NOT EXISTS ${modules}/.package-lock.json)
  set(need_ci TRUE)
elseif(${FRONTEND_DIR}/package-lock.json IS_NEWER_THAN ${modules}/.package-lock.json)
  set(need_ci TRUE)
endif()
if(need_ci)
  execute_process(COMMAND sh ${WITH_NODE} npm ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
endif()
set(ENV{KVN_LAUNCHER_VERSION} "${VERSION}")
execute_process(COMMAND sh ${WITH_NODE} npm run build -- --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end build failed (${rc})")
endif()
file(TOUCH ${STAMP})
