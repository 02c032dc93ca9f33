"""URLs written loosely, each with its shown form: a browser still reads a password in them (the rest is shown as
written), or the network client, reading the text as written, takes a backslash for part of the password."""

LOOSE_URLS = [
    (" https://user:S3CRET@node/v1", " https://***@node/v1"),
    ("\thttps://user:S3CRET@node/v1", "\thttps://***@node/v1"),
    ("ht\ttps://user:S3CRET@node/v1", "ht\ttps://***@node/v1"),
    ("https:/user:S3CRET@node/v1", "https:/***@node/v1"),
    ("https:///user:S3CRET@node/v1", "https:///***@node/v1"),
    ("http://user:1234\\S3CRET@localhost/", "http://***@localhost/"),
]
