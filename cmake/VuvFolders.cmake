# How the sources of a folder are chosen, and how a folder of src/ becomes a library.
# Included by the top-level build and by the fuzz build.

# Sets OUT_VAR to the *.cpp files of DIR (of its subfolders too with RECURSE) that belong
# to the platform built for: *Posix.cpp and *Linux.cpp (and their *Test.cpp) on POSIX
# hosts, *Win32.cpp (and *Win32Test.cpp) on Windows.
function(vuv_platform_sources out_var dir)
    cmake_parse_arguments(arg "RECURSE" "" "" ${ARGN})
    if(arg_RECURSE)
        file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.cpp)
    else()
        file(GLOB files CONFIGURE_DEPENDS ${dir}/*.cpp)
    endif()
    if(WIN32)
        list(FILTER files EXCLUDE REGEX "(Posix|Linux)(Test)?\\.cpp$")
    else()
        list(FILTER files EXCLUDE REGEX "Win32(Test)?\\.cpp$")
    endif()
    set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# Makes the folder NAME of the current source directory the static library vuv_NAME,
# linked with the libraries of the folders after DEPENDS, which must be made first: the
# order of the calls is the order of the layers, and a cycle cannot be written down.
# A folder's sources see only its own headers and those of the folders it links (each
# folder is reached through a directory of its own in the build tree), so an include of
# a folder that is not below it fails to compile. A main.cpp is the program entry and
# stays out of the library. VUV_FOLDER_OPTIONS, when set, are extra compile options.
function(vuv_folder name)
    cmake_parse_arguments(arg "" "" "DEPENDS" ${ARGN})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${name})
    vuv_platform_sources(sources ${dir})
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    set(include_dir ${CMAKE_CURRENT_BINARY_DIR}/layers/${name})
    file(MAKE_DIRECTORY ${include_dir})
    file(CREATE_LINK ${dir} ${include_dir}/${name} SYMBOLIC)

    add_library(vuv_${name} STATIC ${sources})
    target_include_directories(vuv_${name} PUBLIC ${include_dir})
    target_compile_options(vuv_${name} PRIVATE ${VUV_FOLDER_OPTIONS})
    foreach(dependency ${arg_DEPENDS})
        if(NOT TARGET vuv_${dependency})
            message(FATAL_ERROR "src/${name} uses src/${dependency}, which is not below it "
                                "(make the folders in the order of their layers)")
        endif()
        target_link_libraries(vuv_${name} PUBLIC vuv_${dependency})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY VUV_FOLDERS vuv_${name})
endfunction()
