# Installs the front end's packages when they are missing or older than the
# lock file, then runs the Vite build into OUT_DIR with the build's VERSION.
set(modules ${FRONTEND_DIR}/node_modules)
set(need_ci FALSE)
if(NOT EXISTS ${modules}/.package-lock.json)
  set(need_ci TRUE)
elseif(${FRONTEND_DIR}/package-lock.json IS_NEWER_THAN ${modules}/.package-lock.json)
  set(need_ci TRUE)
endif()
if(need_ci)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
endif()
set(ENV{KVN_LAUNCHER_VERSION} "${VERSION}")
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end build failed (${rc})")
endif()
file(TOUCH ${STAMP})
