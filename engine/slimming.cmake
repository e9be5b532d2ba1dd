# The slimming run: shared state, the stages and their workers, the duplicate finder, the service requests.
target_sources(vestrel_engine PRIVATE
    "${CMAKE_CURRENT_LIST_DIR}/apply.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/deletion_workers.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/duplicate_finder.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/file_list.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/list_answer.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/journal.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/keep_rules.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/plan.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/listing_entry.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/listing_workers.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/logid.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/pacer.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/service.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/service_http.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/slimming.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/token_fetch.cpp"
)
target_link_libraries(vestrel_engine PUBLIC vestrel_web vestrel_script vestrel_json)
