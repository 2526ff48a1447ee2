# The Windows back end: kernel32 (linked by default), advapi32 (the event log) and bcrypt (the
# system's random bytes). Every program is self-contained: the C and C++ runtimes and the thread
# library are linked in statically, so nothing beyond the system's DLLs is needed.
target_compile_definitions(platform PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                           _WIN32_WINNT=0x0601)
target_link_libraries(platform PUBLIC kernel32 advapi32 bcrypt)
add_link_options(-static -static-libgcc -static-libstdc++)
# The programs' resources (the version, the manifest that declares the job aware of long paths).
enable_language(RC)
