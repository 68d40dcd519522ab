# Every fuzz target: tests/fuzz/<name>.cpp, linked with every library of the program.
set(QM_FUZZ_TARGETS base64_fuzz bead_fuzz place_fuzz book_fuzz understand_fuzz
                    service_answer_fuzz exchange_answer_fuzz
                    grant_token_fuzz grant_request_fuzz exchange_request_fuzz server_config_fuzz
                    blocklist_fuzz)
