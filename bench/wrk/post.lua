-- POST of a valid 200-byte entry from a page of another origin.
local journal = require("journal")

wrk.method = "POST"
wrk.path = journal.path
wrk.headers["Origin"] = journal.origin
wrk.headers["Content-Type"] = "application/json"
wrk.body = journal.entry

journal.expect(501, '"WriteJournalEntryForDate method not implemented"\n')
