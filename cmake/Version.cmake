# The version, from project(), for every program and window that shows it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
    ${PROJECT_BINARY_DIR}/generated/skellan/version.h @ONLY)
add_library(skellan_version INTERFACE)
target_include_directories(skellan_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
