# The message table of Kivo's notes in the Application event log. Event Viewer formats an event
# with the message of its id from the source's message file, and shows nothing of the insertion
# strings without one; a table of our own in Kivo.exe keeps the text ours, in the file the
# installer puts in place anyway, and needs no system DLL whose messages might change.
#
# Sets ORMELIN_EVENT_MESSAGES_RC to the resource script, which the unit tests take too, to read
# the message back under Wine.
find_program(ORMELIN_WINDMC NAMES x86_64-w64-mingw32-windmc windmc REQUIRED)

set(_messages_dir "${CMAKE_BINARY_DIR}/event-messages")
set(_messages_mc "${CMAKE_CURRENT_LIST_DIR}/event_messages.mc")
set(ORMELIN_EVENT_MESSAGES_RC "${_messages_dir}/event_messages.rc")
add_custom_command(
    OUTPUT "${ORMELIN_EVENT_MESSAGES_RC}" "${_messages_dir}/MSG00409.bin"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_messages_dir}"
    COMMAND ${ORMELIN_WINDMC} -r "${_messages_dir}" -h "${_messages_dir}" "${_messages_mc}"
    DEPENDS "${_messages_mc}"
    VERBATIM)
add_custom_target(event_messages DEPENDS "${ORMELIN_EVENT_MESSAGES_RC}")

# Adds the table to a program: windres reads the compiled messages when it compiles the script.
function(ormelin_add_event_messages program)
    get_filename_component(folder "${ORMELIN_EVENT_MESSAGES_RC}" DIRECTORY)
    target_sources(${program} PRIVATE "${ORMELIN_EVENT_MESSAGES_RC}")
    set_source_files_properties("${ORMELIN_EVENT_MESSAGES_RC}" TARGET_DIRECTORY ${program}
        PROPERTIES OBJECT_DEPENDS "${folder}/MSG00409.bin")
    add_dependencies(${program} event_messages)
endfunction()

if(TARGET Kivo)
    ormelin_add_event_messages(Kivo)
endif()
