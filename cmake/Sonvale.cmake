# Folder-based build: every folder under src/ (or tests/, bench/, tools/) that holds a CMakeLists.txt
# is one target made of all sources beneath it, except the sub-folders that have a CMakeLists.txt of
# their own. Library names come from the path: src/Sonvale/Shared -> Sonvale_Shared,
# src/platform/ml -> platform_ml.

# Unity builds: a folder's sources (libraries and tests alike) are compiled in batches, one translation
# unit per batch, so the standard headers, GoogleTest and the project headers are parsed once per batch
# instead of once per file (parsing is most of a file's compile time: batching halves the CPU time of a
# full build). The files of one folder therefore share a translation unit: file-local names (anonymous
# namespaces, `using` declarations, namespace aliases, macros) must not collide within a folder, so give
# them precise names, share one definition through a header, or (in tests) nest them in a namespace named
# after the file. SONVALE_UNITY_BUILD=OFF builds file by file; a batch size of 0 puts each folder in one
# translation unit, which shows every collision at once.
option(SONVALE_UNITY_BUILD "Compile each folder's sources in batches (unity build)" ON)
set(SONVALE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity translation unit (0: the whole folder)")

function(sonvale_unity_build target)
    if(SONVALE_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SONVALE_UNITY_BATCH_SIZE})
        # GCC takes every source included by a batch for a header and would warn about each test fixture
        # in an anonymous namespace that a TEST_F outside it derives from.
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
endfunction()

# Collects *.cpp below the current folder, leaving out sub-trees that are targets of their own.
function(sonvale_collect_sources out_var)
    file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
    set(kept "")
    foreach(source IN LISTS all_sources)
        set(owned_elsewhere FALSE)
        foreach(list_file IN LISTS nested_lists)
            get_filename_component(nested_dir "${list_file}" DIRECTORY)
            string(FIND "${source}" "${nested_dir}/" at)
            if(at EQUAL 0)
                set(owned_elsewhere TRUE)
            endif()
        endforeach()
        if(NOT owned_elsewhere)
            list(APPEND kept "${source}")
        endif()
    endforeach()
    set(${out_var} "${kept}" PARENT_SCOPE)
endfunction()

# Target name from the folder's path below its root (src/, tests/, bench/, tools/).
function(sonvale_folder_name out_var root)
    file(RELATIVE_PATH rel "${root}" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REGEX REPLACE "[/.-]" "_" name "${rel}")
    set(${out_var} "${name}" PARENT_SCOPE)
endfunction()

# sonvale_library([NAME name] [LINKS libs...]): a static library of this folder's sources.
function(sonvale_library)
    cmake_parse_arguments(ARG "" "NAME" "LINKS" ${ARGN})
    if(NOT ARG_NAME)
        sonvale_folder_name(ARG_NAME "${PROJECT_SOURCE_DIR}/src")
    endif()
    sonvale_collect_sources(sources)
    if(sources)
        add_library(${ARG_NAME} STATIC ${sources})
        sonvale_unity_build(${ARG_NAME})
        target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LINKS})
        # The headers need C++20: a program of another project that links the library gets it too.
        target_compile_features(${ARG_NAME} PUBLIC cxx_std_20)
    else()
        # A folder of headers only (or not written yet) still gives a target others can link.
        add_library(${ARG_NAME} INTERFACE)
        target_include_directories(${ARG_NAME} INTERFACE "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${ARG_NAME} INTERFACE ${ARG_LINKS})
        target_compile_features(${ARG_NAME} INTERFACE cxx_std_20)
    endif()
    set(SONVALE_LAST_TARGET ${ARG_NAME} PARENT_SCOPE)
endfunction()

# sonvale_test([NAME name] [LINKS libs...] [LABELS labels...] [EXHAUSTIVE filter] [TIMEOUT seconds]
#              [EXHAUSTIVE_TIMEOUT seconds] [EXHAUSTIVE_ALONE]): one GoogleTest executable of this folder's
# sources, each test registered with CTest. Tests matching the GoogleTest filter EXHAUSTIVE are labelled
# "exhaustive" instead, so they run on demand (`ctest -L exhaustive`). TIMEOUT (default 600) is CTest's
# limit for each test, for tests whose real-time work a busy machine stretches past it;
# EXHAUSTIVE_TIMEOUT (default TIMEOUT) is the exhaustive ones' own. EXHAUSTIVE_ALONE runs each exhaustive
# test with no other test beside it (`ctest -j` waits for the machine to be free), for those that take
# every core and gigabytes of memory themselves.
function(sonvale_test)
    cmake_parse_arguments(ARG "EXHAUSTIVE_ALONE" "NAME;EXHAUSTIVE;TIMEOUT;EXHAUSTIVE_TIMEOUT" "LINKS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    if(NOT ARG_EXHAUSTIVE_TIMEOUT)
        set(ARG_EXHAUSTIVE_TIMEOUT ${ARG_TIMEOUT})
    endif()
    set(alone "")
    if(ARG_EXHAUSTIVE_ALONE)
        set(alone RUN_SERIAL TRUE)
    endif()
    if(NOT ARG_NAME)
        sonvale_folder_name(folder "${PROJECT_SOURCE_DIR}/tests")
        set(ARG_NAME "test_${folder}")
    endif()
    sonvale_collect_sources(sources)
    add_executable(${ARG_NAME} ${sources})
    sonvale_unity_build(${ARG_NAME})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINKS} test_support GTest::gmock GTest::gtest_main)
    target_include_directories(${ARG_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    target_compile_definitions(${ARG_NAME} PRIVATE
        SONVALE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        SONVALE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # The test code itself is built for compile speed (about half the time of -O2 -g, which matters on a
    # two-core CI machine); the code under test keeps the build type's flags. Sanitizer builds keep their
    # debug information for readable reports.
    if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT SONVALE_TSAN AND NOT SONVALE_ASAN)
        target_compile_options(${ARG_NAME} PRIVATE -O1 -g0)
    endif()
    set(labels unit)
    if(ARG_LABELS)
        set(labels ${ARG_LABELS})
    endif()
    set(environment "")
    if(SONVALE_TSAN)
        set(environment ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan-suppressions.txt")
    endif()
    if(ARG_EXHAUSTIVE)
        gtest_discover_tests(${ARG_NAME}
            DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_EXHAUSTIVE}"
            PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} ${environment})
        gtest_discover_tests(${ARG_NAME}
            DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_EXHAUSTIVE}"
            PROPERTIES LABELS exhaustive TIMEOUT ${ARG_EXHAUSTIVE_TIMEOUT} ${alone} ${environment})
    else()
        gtest_discover_tests(${ARG_NAME}
            DISCOVERY_TIMEOUT 60
            PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} ${environment})
    endif()
    set(SONVALE_LAST_TARGET ${ARG_NAME} PARENT_SCOPE)
endfunction()

# Adds every folder below `root` that has a CMakeLists.txt, shallowest first.
function(sonvale_add_folders root)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${root}/*/CMakeLists.txt")
    list(SORT lists)
    foreach(list_file IN LISTS lists)
        get_filename_component(dir "${list_file}" DIRECTORY)
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${dir}")
        add_subdirectory("${dir}" "${PROJECT_BINARY_DIR}/${rel}")
    endforeach()
endfunction()
