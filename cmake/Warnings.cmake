# Every target of the project gets the same warnings through this interface library.
add_library(skellan_warnings INTERFACE)
target_compile_options(skellan_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(SKELLAN_WERROR)
    target_compile_options(skellan_warnings INTERFACE -Werror)
endif()
