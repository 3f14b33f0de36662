-- GET of one date's entry from a page of another origin.
local journal = require("journal")

wrk.method = "GET"
wrk.path = journal.path
wrk.headers["Origin"] = journal.origin

journal.expect(501, '"GetJournalEntryForDate method not implemented"\n')
