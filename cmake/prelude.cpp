// Every precompiled prelude is compiled from this empty source, with its header named to the
// compiler by -include (cmake/dtv.cmake).
