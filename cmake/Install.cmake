# `cmake --install <build> --prefix <folder>`: the installed program, laid out as the automatic
# update expects it (maintenance/installed_layout.h):
#
#   <folder>/raon-stock                  the program; finds its libraries through its RPATH
#   <folder>/_internal/*.so*             every shared library it needs beyond the C and C++ runtime
#   <folder>/_internal/plugins/...       Qt plugins (X11 and offscreen platforms, GL integration,
#                                        image formats, input methods) and their libraries
#   <folder>/_internal/translations/     Qt's own texts in Korean
#   <folder>/_internal/fonts/            Korean and emoji fonts, registered at start-up
#   <folder>/_internal/raon_data_defaults.zip   the shipped data files (a marker of a complete folder)
#   <folder>/_internal/libQt6Core.so.6          the Qt core library (the other marker)
#   <folder>/qt.conf and the data files  written only where missing: the user's edits stay
#
# scripts/make-release.sh zips raon-stock and _internal into the release archive.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/InstallWindows.cmake)
  return()
endif()
if(NOT TARGET raon_stock)
  return()
endif()

set(RAON_INTERNAL _internal)

# DT_RPATH rather than RUNPATH: the loader then also searches it for the libraries' own
# dependencies and for those of the plugins Qt opens, which carry no search path of their own.
set_target_properties(raon_stock PROPERTIES INSTALL_RPATH "\$ORIGIN/${RAON_INTERNAL}")
target_link_options(raon_stock PRIVATE "LINKER:--disable-new-dtags")
install(TARGETS raon_stock RUNTIME DESTINATION .)

# Qt plugins: what a desktop session and a headless run need.
set(RAON_QT_PLUGIN_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
set(RAON_QT_PLUGINS
    platforms/libqxcb.so
    platforms/libqoffscreen.so
    xcbglintegrations/libqxcb-glx-integration.so
    xcbglintegrations/libqxcb-egl-integration.so
    imageformats/libqgif.so
    imageformats/libqico.so
    imageformats/libqjpeg.so
    platforminputcontexts/libcomposeplatforminputcontextplugin.so
    platforminputcontexts/libibusplatforminputcontextplugin.so)
set(raon_plugin_paths)
foreach(p ${RAON_QT_PLUGINS})
  if(EXISTS "${RAON_QT_PLUGIN_DIR}/${p}")
    get_filename_component(sub "${p}" DIRECTORY)
    install(FILES "${RAON_QT_PLUGIN_DIR}/${p}" DESTINATION "${RAON_INTERNAL}/plugins/${sub}")
    list(APPEND raon_plugin_paths "${RAON_QT_PLUGIN_DIR}/${p}")
  elseif(p MATCHES "libqxcb.so$")
    message(WARNING "Qt's X11 platform plugin is missing (${RAON_QT_PLUGIN_DIR}/${p}): the installed program cannot open a window")
  endif()
endforeach()

set(RAON_QT_TRANSLATION "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}/qtbase_ko.qm")
if(EXISTS "${RAON_QT_TRANSLATION}")
  install(FILES "${RAON_QT_TRANSLATION}" DESTINATION "${RAON_INTERNAL}/translations")
endif()

# Fonts (Debian fonts-nanum and fonts-noto-color-emoji).
foreach(font NanumGothic.ttf NanumGothicBold.ttf NotoColorEmoji.ttf)
  find_file(RAON_FONT_${font} ${font} PATHS /usr/share/fonts/truetype PATH_SUFFIXES nanum noto NO_DEFAULT_PATH)
  if(RAON_FONT_${font})
    install(FILES "${RAON_FONT_${font}}" DESTINATION "${RAON_INTERNAL}/fonts")
  else()
    message(WARNING "Font ${font} not found: the installed program relies on the system's fonts for it")
  endif()
endforeach()

# Shared libraries of the program and its plugins, each copied under the name the loader asks
# for (links resolved: the archive holds plain files). The C library, the C++ runtime and the
# loader belong to the base system.
install(CODE "set(raon_exe \"$<TARGET_FILE:raon_stock>\")
set(raon_plugins \"${raon_plugin_paths}\")
set(raon_internal \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${RAON_INTERNAL}\")
set(raon_data_dir \"${PROJECT_SOURCE_DIR}/data\")
# The text the program itself writes when qt.conf is missing (maintenance::installed_qt_conf).
set(raon_qt_conf \"[Paths]\\nPrefix = _internal\\nPlugins = plugins\\nTranslations = translations\\n\")")
install(CODE [[
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${raon_exe}"
    MODULES ${raon_plugins}
    RESOLVED_DEPENDENCIES_VAR raon_deps
    UNRESOLVED_DEPENDENCIES_VAR raon_missing
    PRE_EXCLUDE_REGEXES
      "^ld-linux" "^linux-vdso" "^libc\\.so" "^libm\\.so" "^libmvec\\.so" "^libdl\\.so" "^libpthread\\.so"
      "^librt\\.so" "^libresolv\\.so" "^libutil\\.so" "^libanl\\.so" "^libnsl\\.so" "^libBrokenLocale\\.so"
      "^libstdc\\+\\+\\.so" "^libgcc_s\\.so"
    POST_EXCLUDE_REGEXES "/ld-linux[^/]*$")
  if(raon_missing)
    message(FATAL_ERROR "Libraries the program needs were not found: ${raon_missing}")
  endif()
  file(MAKE_DIRECTORY "${raon_internal}")
  foreach(dep IN LISTS raon_deps)
    get_filename_component(name "${dep}" NAME)
    file(REAL_PATH "${dep}" real)
    message(STATUS "Installing: ${raon_internal}/${name}")
    file(COPY_FILE "${real}" "${raon_internal}/${name}" ONLY_IF_DIFFERENT)
  endforeach()

  # The data files' defaults, zipped.
  file(GLOB raon_data RELATIVE "${raon_data_dir}" "${raon_data_dir}/*")
  list(SORT raon_data)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${raon_internal}/raon_data_defaults.zip" --format=zip
                          ${raon_data}
                  WORKING_DIRECTORY "${raon_data_dir}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Could not write ${raon_internal}/raon_data_defaults.zip")
  endif()

  # Beside the program, where missing: the data files (the user edits them) and qt.conf.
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
