# `cmake --install <build> --prefix <folder>` on Windows: the installed program laid out as the
# automatic update expects it (maintenance/installed_layout.h):
#
#   <folder>/raon-stock.exe              the launcher (app/raon_stock_launcher_main.cpp)
#   <folder>/_internal/raon-stock-app.dll   the program
#   <folder>/_internal/*.dll             Qt, QCustomPlot and the MinGW runtime
#   <folder>/_internal/plugins/...       Qt plugins (Windows and offscreen platforms, styles, image formats)
#   <folder>/_internal/translations/     Qt's own texts in Korean
#   <folder>/_internal/fonts/            Korean and emoji fonts, registered at start-up
#   <folder>/_internal/raon_data_defaults.zip   the shipped data files (a marker of a complete folder)
#   <folder>/_internal/Qt6Core.dll       the Qt core library (the other marker)
#   <folder>/qt.conf and the data files  written only where missing: the user's edits stay
if(NOT TARGET raon_stock_app)
  return()
endif()

set(RAON_INTERNAL _internal)
install(TARGETS raon_stock_launcher RUNTIME DESTINATION .)
install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/raon-stock-launcher.exe\"
                         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/raon-stock.exe\")")
install(TARGETS raon_stock_app RUNTIME DESTINATION ${RAON_INTERNAL} LIBRARY DESTINATION ${RAON_INTERNAL})

set(RAON_QT_PLUGIN_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
set(RAON_QT_PLUGINS
    platforms/qwindows.dll
    platforms/qoffscreen.dll
    styles/qwindowsvistastyle.dll
    imageformats/qgif.dll
    imageformats/qico.dll
    imageformats/qjpeg.dll)
set(raon_plugin_paths)
foreach(p ${RAON_QT_PLUGINS})
  if(EXISTS "${RAON_QT_PLUGIN_DIR}/${p}")
    get_filename_component(sub "${p}" DIRECTORY)
    install(FILES "${RAON_QT_PLUGIN_DIR}/${p}" DESTINATION "${RAON_INTERNAL}/plugins/${sub}")
    list(APPEND raon_plugin_paths "${RAON_QT_PLUGIN_DIR}/${p}")
  elseif(p MATCHES "qwindows.dll$")
    message(WARNING "Qt's Windows platform plugin is missing (${RAON_QT_PLUGIN_DIR}/${p}): the installed program cannot open a window")
  endif()
endforeach()

# Qt's Korean texts come from the build machine's Qt (the same version; .qm files are portable).
find_file(RAON_QT_TRANSLATION qtbase_ko.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(RAON_QT_TRANSLATION)
  install(FILES "${RAON_QT_TRANSLATION}" DESTINATION "${RAON_INTERNAL}/translations")
endif()

foreach(font NanumGothic.ttf NanumGothicBold.ttf NotoColorEmoji.ttf)
  find_file(RAON_FONT_${font} ${font} PATHS /usr/share/fonts/truetype PATH_SUFFIXES nanum noto NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(RAON_FONT_${font})
    install(FILES "${RAON_FONT_${font}}" DESTINATION "${RAON_INTERNAL}/fonts")
  else()
    message(WARNING "Font ${font} not found: the installed program relies on the system's fonts for it")
  endif()
endforeach()

# The DLLs of the program and its plugins that are not Windows' own: found in Qt's folder, the
# cache and the MinGW runtime folders (CMake reads the PE imports with objdump).
get_filename_component(raon_gcc_dll_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE raon_stdcxx_dll
                OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(raon_stdcxx_dir "${raon_stdcxx_dll}" DIRECTORY)
set(RAON_DLL_DIRS "${QT6_INSTALL_PREFIX}/bin" "${RAON_WIN_PREFIX}/bin" "${raon_stdcxx_dir}" /usr/x86_64-w64-mingw32/lib)
install(CODE "set(raon_app \"$<TARGET_FILE:raon_stock_app>\")
set(raon_plugins \"${raon_plugin_paths}\")
set(raon_dirs \"${RAON_DLL_DIRS}\")
set(raon_internal \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${RAON_INTERNAL}\")
set(raon_data_dir \"${PROJECT_SOURCE_DIR}/data\")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND x86_64-w64-mingw32-objdump)
set(raon_qt_conf \"[Paths]\\nPrefix = _internal\\nPlugins = plugins\\nTranslations = translations\\n\")")
install(CODE [[
  file(GET_RUNTIME_DEPENDENCIES
    LIBRARIES "${raon_app}"
    MODULES ${raon_plugins}
    DIRECTORIES ${raon_dirs}
    RESOLVED_DEPENDENCIES_VAR raon_deps
    UNRESOLVED_DEPENDENCIES_VAR raon_system
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-")
  file(MAKE_DIRECTORY "${raon_internal}")
  foreach(dep IN LISTS raon_deps)
    get_filename_component(name "${dep}" NAME)
    message(STATUS "Installing: ${raon_internal}/${name}")
    file(COPY_FILE "${dep}" "${raon_internal}/${name}" ONLY_IF_DIFFERENT)
  endforeach()
  if(NOT EXISTS "${raon_internal}/Qt6Core.dll")
    message(FATAL_ERROR "Qt6Core.dll was not found among the program's libraries")
  endif()

  file(GLOB raon_data RELATIVE "${raon_data_dir}" "${raon_data_dir}/*")
  list(SORT raon_data)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${raon_internal}/raon_data_defaults.zip" --format=zip
                          ${raon_data}
                  WORKING_DIRECTORY "${raon_data_dir}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Could not write ${raon_internal}/raon_data_defaults.zip")
  endif()
  get_filename_component(raon_dir "${raon_internal}" DIRECTORY)
  foreach(name IN LISTS raon_data)
    if(NOT EXISTS "${raon_dir}/${name}")
      file(COPY_FILE "${raon_data_dir}/${name}" "${raon_dir}/${name}")
    endif()
  endforeach()
  if(NOT EXISTS "${raon_dir}/qt.conf")
    file(WRITE "${raon_dir}/qt.conf" "${raon_qt_conf}")
  endif()
]])
