# The same sources give the same bytes wherever they are built: no absolute
# path of the source or the build folder in the objects (debug information,
# __FILE__). gdb finds the sources again with `directory <source folder>`.
# GCC tries the map given last first: the build folder, which may lie inside
# the source folder, before the source folder.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
