# Compresses every file under DIST with the brotli tool (quality 11) and
# writes OUT: the asset table as byte arrays, plus the script bundle's
# SHA-256 in content-security source form.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)

# base64 of the bytes given as a hex string.
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_len)
  math(EXPR byte_count "${hex_len} / 2")
  set(result "")
  set(i 0)
  while(i LESS byte_count)
    set(chunk 0)
    set(n 0)
    foreach(k RANGE 2)
      math(EXPR pos "(${i} + ${k}) * 2")
      math(EXPR idx "${i} + ${k}")
      if(idx LESS byte_count)
        string(SUBSTRING "${hex}" ${pos} 2 h)
        math(EXPR b "0x${h}")
        math(EXPR n "${n} + 1")
      else()
        set(b 0)
      endif()
      math(EXPR chunk "(${chunk} << 8) | ${b}")
    endforeach()
    foreach(k RANGE 3)
      math(EXPR shift "18 - ${k} * 6")
      math(EXPR c "(${chunk} >> ${shift}) & 63")
      if(k LESS_EQUAL n)
        string(SUBSTRING "${alphabet}" ${c} 1 ch)
      else()
        set(ch "=")
      endif()
      string(APPEND result "${ch}")
    endforeach()
    math(EXPR i "${i} + 3")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(arrays "")
set(entries "")
set(script_hash "")
set(index 0)
foreach(rel ${files})
  set(src ${DIST}/${rel})
  set(br ${WORK}/${index}.br)
  execute_process(COMMAND ${BROTLI} -q 11 -f -o ${br} ${src} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed for ${rel}")
  endif()
  file(SIZE ${src} original_size)
  file(SIZE ${br} compressed_size)
  file(READ ${br} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "alignas(16) const std::uint8_t asset_${index}[] = {\n${bytes}\n};\n")
  string(APPEND entries "    {\"/${rel}\", asset_${index}, ${compressed_size}, ${original_size}},\n")
  if(script_hash STREQUAL "" AND rel MATCHES "^assets/index-.*\\.js$")
    file(SHA256 ${src} digest)
    hex_to_base64(${digest} digest64)
    set(script_hash "'sha256-${digest64}'")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  message(FATAL_ERROR "the front-end build produced no files in ${DIST}")
endif()

file(WRITE ${OUT}.tmp "// Generated from the front end's build output; do not edit.
#include <cstdint>
#include \"shell/assets.h\"

namespace kvn::shell {
namespace {
${arrays}
const EmbeddedAsset kTable[] = {
${entries}};
}  // namespace

EmbeddedAssetSet frontend_assets() {
  return {std::span<const EmbeddedAsset>(kTable), {\"${script_hash}\"}};
}

}  // namespace kvn::shell
")
file(RENAME ${OUT}.tmp ${OUT})
