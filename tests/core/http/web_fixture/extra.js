not in the table
