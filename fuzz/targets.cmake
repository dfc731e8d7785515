kavrix_fuzzer(setup kv_config)
kavrix_fuzzer(term kv_term)
