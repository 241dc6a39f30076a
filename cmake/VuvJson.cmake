# The JSON library (nlohmann/json, header-only; Debian nlohmann-json3-dev) as the target
# vuv_json. Its headers are reached through a directory of their own in the build tree, so
# that a cross-build (MinGW-w64) uses the same headers without the host's /usr/include,
# whose C library headers are not its own. VUV_JSON_INCLUDE_DIR names another place.
find_path(VUV_JSON_INCLUDE_DIR nlohmann/json.hpp
          HINTS /usr/include /usr/local/include
          NO_CMAKE_FIND_ROOT_PATH
          DOC "the directory that holds nlohmann/json.hpp")
if(NOT VUV_JSON_INCLUDE_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev "
                        "(scripts/install-deps.sh), or set VUV_JSON_INCLUDE_DIR")
endif()
set(vuv_json_dir ${CMAKE_BINARY_DIR}/third-party/json)
file(MAKE_DIRECTORY ${vuv_json_dir})
file(CREATE_LINK ${VUV_JSON_INCLUDE_DIR}/nlohmann ${vuv_json_dir}/nlohmann SYMBOLIC)
add_library(vuv_json INTERFACE)
target_include_directories(vuv_json SYSTEM INTERFACE ${vuv_json_dir})
