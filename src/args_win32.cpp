// Unquoted arguments holding * or ? are expanded to the matching file names
// before main sees them, as the Microsoft runtime does when linked with
// setargv.obj (MSVC builds link that object instead).
#if !defined(_WIN32)
#error "args_win32.cpp belongs to Windows builds only"
#endif

#if defined(__MINGW32__)
int _dowildcard = -1;
#endif
