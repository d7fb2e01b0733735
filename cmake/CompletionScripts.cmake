# Shell completion scripts: the templates in src/cmdline/completion/ are compiled
# into kavri_core, and the scripts that the built program prints are installed
# where each shell looks for them.
include(GNUInstallDirs)

set(_kavri_template_dir ${PROJECT_SOURCE_DIR}/src/cmdline/completion)
set(_kavri_generated_dir ${PROJECT_BINARY_DIR}/generated)

foreach(_pair IN ITEMS bash:kBash zsh:kZsh fish:kFish powershell:kPowerShell)
  string(REPLACE ":" ";" _pair "${_pair}")
  list(GET _pair 0 _shell)
  list(GET _pair 1 _symbol)
  set(_out ${_kavri_generated_dir}/cmdline/completion/${_shell}_template.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_kavri_template_dir}/${_shell}.tmpl -DOUTPUT=${_out}
            -DHEADER=cmdline/completion_templates.h -DNAMESPACE=kavri::cmdline::templates
            -DSYMBOL=${_symbol} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${_kavri_template_dir}/${_shell}.tmpl ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding the ${_shell} completion template"
    VERBATIM)
  target_sources(kavri_core PRIVATE ${_out})
endforeach()

if(NOT CMAKE_CROSSCOMPILING)
  set(_kavri_scripts_dir ${PROJECT_BINARY_DIR}/completions)
  set(_kavri_scripts
      ${_kavri_scripts_dir}/bash/kavri
      ${_kavri_scripts_dir}/zsh/_kavri
      ${_kavri_scripts_dir}/fish/kavri.fish)
  add_custom_command(
    OUTPUT ${_kavri_scripts}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:kavri> -DOUTPUT_DIR=${_kavri_scripts_dir}
            -P ${PROJECT_SOURCE_DIR}/cmake/WriteCompletionScripts.cmake
    DEPENDS kavri ${PROJECT_SOURCE_DIR}/cmake/WriteCompletionScripts.cmake
    COMMENT "Writing the completion scripts"
    VERBATIM)
  add_custom_target(kavri_completion_scripts ALL DEPENDS ${_kavri_scripts})
  install(FILES ${_kavri_scripts_dir}/bash/kavri
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${_kavri_scripts_dir}/zsh/_kavri DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(FILES ${_kavri_scripts_dir}/fish/kavri.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()
