/* Two threads that each add 1 twice to a counter no lock guards. */
#include <pthread.h>
#include <stdio.h>

int counter;

static void *add_twice(void *unused)
{
	(void)unused;
	for (int i = 0; i < 2; i++)
		counter = counter + 1;
	return NULL;
}

int main(void)
{
	pthread_t threads[2];

	for (int i = 0; i < 2; i++)
		pthread_create(&threads[i], NULL, add_twice, NULL);
	for (int i = 0; i < 2; i++)
		pthread_join(threads[i], NULL);
	printf("counter = %d\n", counter);
	return 0;
}
