# quorvane_windows_resources(TARGET DESCRIPTION): version information from
# the project's version and the common manifest (long paths, UTF-8 as the
# active code page, the supported systems, run as the invoker) for a Windows
# program.
function(quorvane_windows_resources target description)
  set(RESOURCE_NAME ${target})
  set(RESOURCE_DESCRIPTION "${description}")
  set(RESOURCE_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/windows.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows_resources.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
