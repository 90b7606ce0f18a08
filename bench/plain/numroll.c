/* numroll's work in plain C: count from standard input, no checks. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Writes as many random numbers as standard input asks for to the file named by the argument, one
   a line. */
int main(int argc, char *argv[])
{
	FILE *list;
	int answer = 0;
	short count, i;

	if (argc != 2) {
		puts("\nUsage: numroll.x <filename>\n");
		return 1;
	}
	srand(time(NULL));
	printf("Digitare il numero di elementi da generare: ");
	fflush(stdout);
	if (scanf("%d", &answer) != 1)
		return 1;
	count = (short)answer;
	list = fopen(argv[1], "w");
	/* Values run from 0 to count - 1; with a count of 0 the body, and so the modulo, is never
	   reached. */
	for (i = 0; i < count; i++)
		fprintf(list, "%d\n", rand() % count);
	fclose(list);
	printf("Generazione effettuata. I valori sono stati salvati sul file %s\n\n",
	    argv[1]);
	return 0;
}
