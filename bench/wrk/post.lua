-- POST of a valid 200-byte entry from a page of another origin.
local journal = require("journal")

journal.load("/api/v1/journal/entry/2022-10-15",
             {["Origin"] = "http://localhost:3000", ["Content-Type"] = "application/json"},
             {journal.post(journal.entry(os.getenv("BENCH_WRK_DIR")))})
